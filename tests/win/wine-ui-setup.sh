#!/bin/sh
# What the Windows front-end's tests add to their Wine prefix: Debian's fonts-wine in
# C:\windows\Fonts (without them "MS Sans Serif" falls back to a wider font and texts are
# clipped). The session that wine-prefix.sh left running ends here: its desktop has no display,
# and the test starts a new one on its virtual screen.
#   wine-ui-setup.sh PREFIX
set -eu
export WINEPREFIX="$1" WINEDEBUG=-all DISPLAY= WAYLAND_DISPLAY=
fonts=/usr/share/wine/fonts
[ -d "$fonts" ] || { echo "wine-ui-setup.sh: $fonts is missing (Debian fonts-wine)" >&2; exit 1; }
cp "$fonts"/*.fon "$fonts"/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wineserver -k 2>/dev/null || true
