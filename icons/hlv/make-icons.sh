#!/usr/bin/env bash
# Makes the edition's icon files from one source drawing: icon.png (1024x1024), icon.icns,
# icon.ico, and icon.rgba (raw RGBA pixels compiled in as the default window icon).
# Needs imagemagick and icnsutils (Debian packages; not needed to build).
# The artwork stays inside the square 73..950; everything outside it is fully transparent.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
"$convert" -size 1024x1024 xc:none \
  -fill '#3b5bdb' -draw 'roundrectangle 73,73 950,950 180,180' \
  -fill '#ffffff' -draw 'rectangle 300,260 390,764' -draw 'rectangle 634,260 724,764' -draw 'rectangle 390,467 634,557' \
  -define png:color-type=6 icon.png
"$convert" icon.png -define icon:auto-resize=256,128,64,48,32,16 icon.ico
for s in 16 32 128 256 512; do "$convert" icon.png -resize ${s}x${s} "/tmp/halvix-icon-$s.png"; done
png2icns icon.icns /tmp/halvix-icon-{16,32,128,256,512}.png >/dev/null
rm -f /tmp/halvix-icon-*.png
"$convert" icon.png -depth 8 rgba:icon.rgba
