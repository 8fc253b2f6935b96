#!/usr/bin/env bash
# Scales the face picture to the application icons: the hicolor sizes the Linux desktop
# uses (resources/icons/N.png) and one multi-size Windows icon (resources/icons/plumpifier.ico).
# Run it after changing resources/face.png; the build installs the committed files.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$here/icons"
for size in 16 24 32 48 64 128 256; do
    convert "$here/face.png" -filter Lanczos -resize "${size}x${size}" -define png:color-type=6 -strip "PNG32:$here/icons/$size.png"
done
convert "$here/icons/256.png" "$here/icons/64.png" "$here/icons/48.png" "$here/icons/32.png" "$here/icons/16.png" "$here/icons/plumpifier.ico"
