#!/usr/bin/env bash
# Renders the launcher's artwork from its SVG sources into the RGB PNGs that are compiled into the
# executable (art/bg.png, art/icon.png) and the 256 x 256 Windows file icon (art/icon-256.png).
# The SVGs themselves are written by art/make-svgs.py; run it first after changing the drawing code.
# Needs rsvg-convert (librsvg2-bin), ImageMagick and the Noto CJK fonts (fonts-noto-cjk).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cd "$(dirname "$0")/.."

for tool in rsvg-convert convert fc-list; do
  command -v "$tool" >/dev/null || { echo "render-art: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
# Without the Korean faces rsvg silently falls back to boxes.
families=$(fc-list : family)
for face in "Noto Serif CJK KR" "Noto Sans CJK KR"; do
  grep -qF "$face" <<<"$families" || { echo "render-art: font '$face' is missing (fonts-noto-cjk)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# render SVG WIDTH HEIGHT PNG: rasterise, then drop the alpha channel and all metadata so that the
# PNG is plain 8-bit RGB and the same SVG always gives the same bytes.
render() {
  local svg=$1 width=$2 height=$3 png=$4
  rsvg-convert --width "$width" --height "$height" "$svg" -o "$tmp/raw.png"
  convert "$tmp/raw.png" -background '#101218' -alpha remove -alpha off -strip \
    -define png:color-type=2 -define png:bit-depth=8 -define png:compression-level=9 "$tmp/out.png"
  mv "$tmp/out.png" "$png"
  echo "render-art: $png ($(identify -format '%w x %h %[channels]' "$png"), $(stat -c %s "$png") bytes)"
}

render art/bg.svg 1672 941 art/bg.png
render art/icon.svg 512 512 art/icon.png
render art/icon.svg 256 256 art/icon-256.png
