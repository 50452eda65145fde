#!/usr/bin/env bash
# Draws the logo with ImageMagick, at its own size and at twice its size for high-density
# screens. (The icon, glimtrace.svg, is written by hand.)
set -euo pipefail
cd "$(dirname "$0")"

# The logo: the maker's initial beside three LEDs, on the window's button face.
# Usage: draw SCALE FILE
draw() {
  local s=$1
  convert -size $((81 * s))x$((54 * s)) xc:'#efefef' \
    -fill '#24323f' -draw "roundrectangle 0,0 $((81 * s - 1)),$((54 * s - 1)) $((6 * s)),$((6 * s))" \
    -fill '#ff2020' -stroke white -strokewidth "$s" -draw "circle $((58 * s)),$((14 * s)) $((58 * s)),$((22 * s))" \
    -fill '#20e020' -draw "circle $((49 * s)),$((30 * s)) $((49 * s)),$((38 * s))" \
    -fill '#2060ff' -draw "circle $((67 * s)),$((30 * s)) $((67 * s)),$((38 * s))" \
    -stroke none -fill white -font DejaVu-Sans-Bold -pointsize $((30 * s)) -annotate +$((6 * s))+$((36 * s)) 'Z' \
    -font DejaVu-Sans-Condensed -pointsize $((9 * s)) -annotate +$((6 * s))+$((49 * s)) 'ZELVORIN' \
    -strip "PNG24:$2"
}
draw 1 logo.png
draw 2 logo@2x.png
