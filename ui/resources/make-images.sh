#!/usr/bin/env bash
# Draws the logo with ImageMagick. (The icon, glimtrace.svg, is written by hand.)
set -euo pipefail
cd "$(dirname "$0")"

# The logo: the maker's initial beside three LEDs, on the window's button face.
convert -size 81x54 xc:'#efefef' \
  -fill '#24323f' -draw 'roundrectangle 0,0 80,53 6,6' \
  -fill '#ff2020' -stroke white -strokewidth 1 -draw 'circle 58,14 58,22' \
  -fill '#20e020' -draw 'circle 49,30 49,38' \
  -fill '#2060ff' -draw 'circle 67,30 67,38' \
  -stroke none -fill white -font DejaVu-Sans-Bold -pointsize 30 -annotate +6+36 'Z' \
  -font DejaVu-Sans-Condensed -pointsize 9 -annotate +6+49 'ZELVORIN' \
  -strip PNG24:logo.png
