#!/usr/bin/env bash
# Draws the fader-thumb face: a 512x512 RGBA PNG of a round, friendly cartoon face
# on a fully transparent background, with ImageMagick. Run it to regenerate
# resources/face.png; the build embeds the committed PNG.
set -euo pipefail
out="${1:-$(dirname "$0")/face.png}"

convert -size 512x512 xc:none \
    -fill '#f2b33d' -stroke '#7a4a12' -strokewidth 14 -draw 'circle 256,256 256,16' \
    -stroke none -fill '#f7c865' -draw 'ellipse 200,170 110,70 0,360' \
    -fill '#ef8a5c' -draw 'ellipse 130,310 42,26 0,360' -draw 'ellipse 382,310 42,26 0,360' \
    -fill '#ffffff' -stroke '#3a2410' -strokewidth 8 -draw 'ellipse 180,215 40,52 0,360' -draw 'ellipse 332,215 40,52 0,360' \
    -stroke none -fill '#3a2410' -draw 'circle 188,228 188,203' -draw 'circle 340,228 340,203' \
    -fill '#ffffff' -draw 'circle 196,218 196,210' -draw 'circle 348,218 348,210' \
    -fill none -stroke '#3a2410' -strokewidth 12 -draw 'arc 130,120 230,190 200,340' -draw 'arc 282,120 382,190 200,340' \
    -fill '#8c2f1c' -stroke '#3a2410' -strokewidth 10 -draw 'path "M 150,320 Q 256,450 362,320 Q 256,360 150,320 Z"' \
    -stroke none -fill '#e8647a' -draw 'ellipse 256,385 40,16 0,360' \
    -define png:color-type=6 -strip "PNG32:$out"
