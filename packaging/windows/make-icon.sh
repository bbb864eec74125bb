#!/usr/bin/env bash
# Remakes kestrova.ico (the Windows programs' icon) from packaging/kestrova.svg, after a change
# to the drawing. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils); the build itself
# only reads the .ico, so neither is needed to build.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" "$here/../kestrova.svg" -o "$work/$size.png"
done
# The largest size stays PNG inside the icon (-r), as Windows expects.
icotool -c -o "$here/kestrova.ico" "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" \
    "$work/64.png" -r "$work/256.png"
