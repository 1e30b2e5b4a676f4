#!/usr/bin/env bash
# Draws the program icon (64x64, 32-bit RGBA) with ImageMagick: an antenna
# mast sending radio waves to a logbook page, on a blue rounded tile.
# Run once after changing the picture; the PNG is committed.
set -euo pipefail
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The tile: a vertical gradient cut to a rounded square, with a dark rim.
convert -size 64x64 xc:none -fill white -draw 'roundrectangle 1,1 62,62 12,12' "$tmp/mask.png"
convert -size 64x64 gradient:'#4a90e2'-'#0c3569' "$tmp/mask.png" -alpha off -compose copy_opacity -composite \
    -fill none -stroke '#0a2c57' -strokewidth 1.5 -draw 'roundrectangle 1.5,1.5 62.5,62.5 12,12' \
    "$tmp/tile.png"

convert "$tmp/tile.png" \
    -fill none -stroke '#ffffff' -strokewidth 3 \
    -draw 'stroke-linecap round line 20,22 12,54' -draw 'stroke-linecap round line 20,22 28,54' \
    -strokewidth 2 -draw 'line 15,43 25,43' -draw 'line 16,37 24,37' -draw 'line 14,48 25,37' \
    -fill '#ffffff' -stroke none -draw 'circle 20,20 20,16.5' \
    -fill none -stroke '#ffc83d' -strokewidth 2 \
    -draw 'ellipse 20,20 7,7 -60,60' -draw 'ellipse 20,20 12,12 -60,60' -draw 'ellipse 20,20 17,17 -50,30' \
    -fill '#fdfdf8' -stroke '#0a2c57' -strokewidth 1 -draw 'roundrectangle 37,28 57,55 2,2' \
    -stroke '#3b82d6' -strokewidth 2 -draw 'line 41,34 53,34' -draw 'line 41,39 53,39' -draw 'line 41,44 48,44' \
    -stroke '#2e9e44' -strokewidth 3 -draw 'stroke-linecap round line 45,49 48,52' \
    -draw 'stroke-linecap round line 48,52 55,44' \
    -define png:color-type=6 PNG32:mvkl.png
