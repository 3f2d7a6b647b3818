# Reads art/placement.txt, the launcher window's placement table, for the scripts that draw over
# the window's picture or click into the window. Sourced; defines two functions.

placement_file="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/art/placement.txt"

# The table's rows, "name x y w h" as fractions of the content area, without its comments.
placement_rows() { grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$placement_file"; }

# hotspot_centre NAME: the centre of a placed area in window pixels, "x y", rounded. The 1200 x
# 675 content area sits 4 pixels inside the window on every side.
hotspot_centre() {
  awk -v name="$1" '$1 == name { printf "%.0f %.0f\n", ($2 + $4 / 2) * 1200 + 4, ($3 + $5 / 2) * 675 + 4; found = 1 }
                    END { exit !found }' "$placement_file" ||
    { echo "placement: no \"$1\" in $placement_file" >&2; return 1; }
}
