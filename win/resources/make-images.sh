#!/usr/bin/env bash
# Makes the Windows program's pictures from the Linux front-end's: glimtrace.ico from the icon
# ui/resources/glimtrace.svg (rendered by the Linux package's icon renderer,
# packaging/render-icon.cpp, at the sizes Windows asks for), and logo.bmp from
# ui/resources/logo.png. The results are kept in the repository, so that the cross build needs
# neither Qt nor an SVG renderer.
# Needs qt6-svg-dev and imagemagick.
set -euo pipefail
cd "$(dirname "$0")"
ui=../../ui/resources

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046
g++ -std=c++17 -fPIC -o "$work/render" ../../packaging/render-icon.cpp $(pkg-config --cflags --libs Qt6Gui Qt6Svg)

pngs=()
for size in 16 24 32 48 256; do
  QT_QPA_PLATFORM=offscreen "$work/render" "$ui/glimtrace.svg" "$size" "$work/icon-$size.png"
  pngs+=("$work/icon-$size.png")
done
convert "${pngs[@]}" glimtrace.ico
# A plain 24-bit bitmap, which LoadImage reads on every Windows.
convert "$ui/logo.png" -strip BMP3:logo.bmp
# The installer's welcome and finish pages (164x314, as NSIS's wizard pages want it): the
# program's icon and the logo on white, in place of NSIS's own picture.
convert -size 164x314 xc:white \
  \( "$work/icon-256.png" -resize 112x112 \) -gravity north -geometry +0+48 -composite \
  \( "$ui/logo@2x.png" -resize 130x \) -gravity north -geometry +0+200 -composite \
  -flatten -strip BMP3:../../packaging/windows/wizard.bmp
