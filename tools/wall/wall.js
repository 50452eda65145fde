// The board wall keeps itself up to date: about once a board's interval it fetches the tiles
// again (/tiles: the page without its drawings) and puts in those that changed, so that a
// board's change shows within two of its intervals; a drawing is fetched only when what it
// shows changed. Everything comes from monitor, which escaped every device string in it, and is
// parsed as an inert document, never run.
'use strict';

(function () {
    const wall = document.getElementById('wall');
    if (!wall)
        return;
    const pollMs = Number(wall.dataset.poll) || 1000;

    function replaceById(fresh, id) {
        const now = document.getElementById(id);
        const next = fresh.getElementById(id);
        if (now && next && now.textContent !== next.textContent)
            now.textContent = next.textContent;
    }

    // A tile's drawing, fetched when its key changed; the old one stays until the new is in.
    async function draw(place) {
        try {
            const response = await fetch(place.dataset.src, {cache: 'no-store'});
            if (!response.ok)
                return;
            const svg = new DOMParser().parseFromString(await response.text(), 'image/svg+xml');
            if (svg.documentElement.localName !== 'svg')
                return;
            place.replaceChildren(document.importNode(svg.documentElement, true));
        } catch (e) {
            // The next poll tries again.
        }
    }

    function update(fresh) {
        replaceById(fresh, 'summary');
        const asof = document.getElementById('asof');
        const freshAsof = fresh.getElementById('asof');
        if (asof && freshAsof && asof.firstChild && freshAsof.firstChild)
            asof.firstChild.textContent = freshAsof.firstChild.textContent;
        const next = fresh.getElementById('wall');
        if (!next)
            return;
        // Keep the keyboard's place across a tile's replacement.
        const focused = document.activeElement && document.activeElement.id;
        let before = null;
        for (const tile of Array.from(next.children).reverse()) {
            const old = tile.id ? document.getElementById(tile.id) : null;
            let kept = old;
            if (!old || old.dataset.v !== tile.dataset.v || old.className !== tile.className) {
                kept = document.importNode(tile, true);
                const place = kept.querySelector('.diagram');
                const oldPlace = old && old.querySelector('.diagram');
                if (place && oldPlace && oldPlace.firstElementChild) {
                    // The drawing it had, until the new one is in.
                    place.replaceChildren(...oldPlace.childNodes);
                }
                if (place && (!oldPlace || oldPlace.dataset.d !== place.dataset.d ||
                              !place.firstElementChild))
                    draw(place);
                if (old)
                    old.replaceWith(kept);
            }
            if (kept.parentNode !== wall || kept.nextSibling !== before)
                wall.insertBefore(kept, before);
            before = kept;
        }
        while (wall.firstChild && wall.firstChild !== before)
            wall.removeChild(wall.firstChild);
        if (focused && document.activeElement !== document.getElementById(focused)) {
            const again = document.getElementById(focused);
            if (again)
                again.focus();
        }
    }

    async function refresh() {
        const stale = document.getElementById('stale');
        try {
            const response = await fetch('/tiles', {cache: 'no-store'});
            if (!response.ok)
                throw new Error('HTTP ' + response.status);
            const text = await response.text();
            update(new DOMParser().parseFromString(text, 'text/html'));
            if (stale)
                stale.hidden = true;
            document.documentElement.dataset.updated = String(Date.now());
        } catch (e) {
            if (stale)
                stale.hidden = false;
        }
        setTimeout(refresh, pollMs);
    }

    setTimeout(refresh, pollMs);
})();
