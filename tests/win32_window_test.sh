#!/usr/bin/env bash
# Runs the cross-built launcher under Wine on the current X display and checks its window: title,
# fixed 1208 x 683 inner size, the emblem as window icon, a painted (not blank) picture, and that
# Alt+F4 closes the window and ends the process. Leaves a screenshot for people to look at.
#
# Usage: win32_window_test.sh <sorvan-launcher.exe> <screenshot.png>
# Exit 77 (skipped) without an X display or Wine.
set -u
exe=$1
shot=$2

[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
command -v wine >/dev/null && command -v xdotool >/dev/null || { echo "wine or xdotool missing: skipped"; exit 77; }

fail() { echo "FAIL: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

# A folder of its own, so that the launcher's installation folder holds nothing of ours.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/sorvan-launcher.exe"

(cd "$work" && exec wine "$work/sorvan-launcher.exe" </dev/null >"$work/out.log" 2>&1) &
pid=$!

id=
for _ in $(seq 1 120); do
  id=$(xdotool search --name 'SORVAN' 2>/dev/null | head -n1)
  [ -n "$id" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the launcher ended before showing a window: $(cat "$work/out.log")"
  sleep 0.5
done
[ -n "$id" ] || fail "no window titled SORVAN within 60 s"

title=$(xprop -id "$id" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
[ "$title" = "소르반 — SORVAN" ] || fail "window title is '$title'"

geometry=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[ "$geometry" = "1208x683" ] || fail "window inner size is $geometry, not 1208x683"

# Let the first frames and the announcement's failure text arrive, then take the picture.
sleep 3
xprop -id "$id" _NET_WM_ICON | grep -q 'Icon (' || fail "the window has no icon (GLFW_ICON resource)"
import -window root "$shot" || fail "no screenshot"
spread=$(convert "$shot" -crop "1208x683+$(xwininfo -id "$id" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x "+" y}')" \
  -colorspace Gray -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN{exit !(s > 0.05)}' || fail "the window looks blank (grey spread $spread)"

# The system's close command ends the process.
xdotool windowfocus --sync "$id" 2>/dev/null || true
xdotool key --window "$id" alt+F4
for _ in $(seq 1 40); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.25
done
if kill -0 "$pid" 2>/dev/null; then
  fail "Alt+F4 did not end the launcher"
fi
wait "$pid" 2>/dev/null
echo "window $geometry \"$title\" with icon; screenshot $shot"
exit 0
