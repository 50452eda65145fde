// The board wall keeps itself up to date: every one and a half board intervals it fetches the tiles
// again (/tiles: the page without its drawings, but for those that changed lately) and puts in
// those that changed, so that a board's change shows within two of its intervals; a drawing that
// changed and did not come with them is fetched. Everything comes from monitor, which escaped every device string in it, and is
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

    // A tile brought up to date in place: only the parts that changed are replaced, so that
    // the keyboard's place and a screen reader's stay where they were.
    function patch(old, tile) {
        old.className = tile.className;
        old.dataset.v = tile.dataset.v;
        const now = Array.from(old.children);
        const next = Array.from(tile.children);
        const parts = next.map((part, i) => {
            const was = now[i];
            const same = was && was.tagName === part.tagName && was.className === part.className;
            if (part.classList.contains('diagram')) {
                // A drawing that changed lately comes with the tiles.
                if (part.firstElementChild && (!same || was.dataset.d !== part.dataset.d ||
                                               !was.firstElementChild))
                    return document.importNode(part, true);
                const place = same ? was : document.importNode(part, true);
                const changed = !same || was.dataset.d !== part.dataset.d ||
                                !was.firstElementChild;
                place.dataset.d = part.dataset.d;
                place.dataset.src = part.dataset.src;
                if (changed)
                    draw(place);
                return place;
            }
            return same && was.outerHTML === part.outerHTML ? was : document.importNode(part, true);
        });
        parts.forEach((part, i) => {
            if (old.children[i] !== part) {
                if (old.children[i])
                    old.insertBefore(part, old.children[i]);
                else
                    old.appendChild(part);
            }
        });
        while (old.children.length > parts.length)
            old.removeChild(old.lastElementChild);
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
        let before = null;
        for (const tile of Array.from(next.children).reverse()) {
            let kept = tile.id ? document.getElementById(tile.id) : null;
            if (!kept) {
                kept = document.importNode(tile, true);
                const place = kept.querySelector('.diagram');
                if (place && !place.firstElementChild)
                    draw(place);
            } else if (kept.dataset.v !== tile.dataset.v || kept.className !== tile.className) {
                patch(kept, tile);
            }
            if (kept.parentNode !== wall || kept.nextElementSibling !== before)
                wall.insertBefore(kept, before);
            before = kept;
        }
        while (wall.firstChild && wall.firstChild !== before)
            wall.removeChild(wall.firstChild);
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
