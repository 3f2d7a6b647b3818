#!/usr/bin/env bash
# Draws the launcher's five hotspots (red), its information panel (cyan) and the status line and
# progress bar inside it (yellow) over art/bg.png stretched to
# the 1200 x 675 content area, so one look shows whether the painted controls sit under them.
# Usage: scripts/check-hotspots.sh [output.png]   (default /tmp/hotspots-overlay.png)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/placement.sh"

cd "$(dirname "$0")/.."
out=${1:-/tmp/hotspots-overlay.png}

# name x y w h, as fractions of the content area (the window's placement table)
rects=$(placement_rows)

draw=()
while read -r name x y w h; do
  read -r x0 y0 x1 y1 < <(awk -v x="$x" -v y="$y" -v w="$w" -v h="$h" \
    'BEGIN { printf "%.2f %.2f %.2f %.2f\n", x*1200, y*675, (x+w)*1200, (y+h)*675 }')
  case $name in
    panel) colour=cyan ;;
    status | progress) colour=yellow ;;
    *) colour=red ;;
  esac
  draw+=(-stroke "$colour" -draw "rectangle $x0,$y0 $x1,$y1")
  echo "check-hotspots: $name ($x0, $y0)-($x1, $y1)"
done <<<"$rects"

convert art/bg.png -resize '1200x675!' -fill none -strokewidth 1 "${draw[@]}" "$out"
echo "check-hotspots: wrote $out"
