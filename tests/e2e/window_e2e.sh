#!/usr/bin/env bash
# The launcher's real window under a private Xvfb server: size, title, icon, what the screenshot
# shows, the hand cursor over a link, one browser start per click, the settings dialog's shade,
# and a prompt exit when the window is closed.
#
#   window_e2e.sh <sorvan-launcher> <art/bg.png> <screenshot folder> <sign-up address> <chat address>
set -euo pipefail

source "$(dirname "$0")/private_display.sh" "$3" window_e2e "$0" "$@"

launcher=$1 artwork=$2 shots=$3 signup=$4 chat=$5
# Hotspot centres in window pixels.
source "$(dirname "$0")/../../scripts/placement.sh"
read -r start_x start_y <<<"$(hotspot_centre start)"
read -r settings_x settings_y <<<"$(hotspot_centre settings)"
read -r signup_x signup_y <<<"$(hotspot_centre signup)"
read -r chat_x chat_y <<<"$(hotspot_centre chat)"
mkdir -p "$shots"
work=$(mktemp -d)
pid=
stall=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$stall" ]; then kill "$stall" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

px() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
drawn() { import -window "$wid" "$work/probe.png" && [ "$(px "$work/probe.png" 1 1)" = "srgb(16,18,24)" ]; }
# Runs a command every 0.1 s until it succeeds, for at most $1 seconds.
eventually() {
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# A recording stand-in for the system's URL handler.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened.log"
EOF
chmod +x "$work/bin/xdg-open"
: >"$work/opened.log"

# Cursor images, a reference pointing-hand cursor and the window manager's close request, through
# Xlib and XFixes.
cat >"$work/x11.py" <<'EOF'
import ctypes, hashlib, sys, time
x = ctypes.CDLL("libX11.so.6"); xf = ctypes.CDLL("libXfixes.so.3")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateFontCursor.restype = ctypes.c_ulong
x.XInternAtom.restype = ctypes.c_ulong
class Img(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort), ("serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)), ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]
xf.XFixesGetCursorImage.restype = ctypes.POINTER(Img)
d = ctypes.c_void_p(x.XOpenDisplay(None))
root = x.XDefaultRootWindow(d)
def cursor():
    x.XSync(d, 0)
    i = xf.XFixesGetCursorImage(d).contents
    px = [i.pixels[k] & 0xFFFFFFFF for k in range(i.width * i.height)]
    return "%dx%d+%d+%d:%s" % (i.width, i.height, i.xhot, i.yhot, hashlib.sha1(str(px).encode()).hexdigest()[:12])
cmd = sys.argv[1]
if cmd == "cursor":
    print(cursor())
elif cmd == "hand":
    class Attr(ctypes.Structure):
        _fields_ = [("f%d" % k, ctypes.c_long) for k in range(15)]
    w = x.XCreateSimpleWindow(d, ctypes.c_ulong(root), 1700, 900, 100, 100, 0, 0, 0)
    a = Attr(); a.f11 = 1  # override_redirect
    x.XChangeWindowAttributes(d, ctypes.c_ulong(w), ctypes.c_ulong(1 << 9), ctypes.byref(a))
    x.XDefineCursor(d, ctypes.c_ulong(w), ctypes.c_ulong(x.XCreateFontCursor(d, 60)))  # XC_hand2
    x.XMapRaised(d, ctypes.c_ulong(w))
    x.XSync(d, 0); time.sleep(0.3)
    x.XWarpPointer(d, 0, ctypes.c_ulong(root), 0, 0, 0, 0, 1750, 950)
    x.XSync(d, 0); time.sleep(0.3)
    print(cursor())
    x.XDestroyWindow(d, ctypes.c_ulong(w)); x.XSync(d, 0)
elif cmd == "close":
    class Msg(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
    w = int(sys.argv[2])
    m = Msg(); m.type = 33; m.window = w; m.format = 32
    m.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    m.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, ctypes.c_ulong(w), 0, ctypes.c_long(0), ctypes.byref(m))
    x.XSync(d, 0)
EOF
x11() { python3 "$work/x11.py" "$@"; }

# A proxy that accepts and never answers: the announcement stays blocked in its network call
# (up to its time limit), so the first text stays on screen and the exit below happens with a
# thread blocked.
python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
held = []
while True:
    held.append(s.accept()[0])
    open(sys.argv[2], "w").write(str(len(held)))
' "$work/stall.port" "$work/stall.count" &
stall=$!
eventually 50 test -s "$work/stall.port" || fail "no stalling proxy"
proxy="http://127.0.0.1:$(cat "$work/stall.port")"

# ---- start ----
hand=$(x11 hand)
launch() {
  env -u no_proxy -u NO_PROXY http_proxy="$proxy" HTTP_PROXY="$proxy" PATH="$work/bin:$PATH" \
    "$launcher" >"$work/launcher.out" 2>&1 &
  pid=$!
  wid=
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the launcher exited: $(cat "$work/launcher.out")"
    sleep 0.1
  done
  fail "no window"
}
closeAndWait() {
  x11 close "$wid"
  for _ in $(seq "$1"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then fail "still running $(( $1 / 10 )) s after the window was closed"; fi
  wait "$pid" || fail "exit status $?"
  pid=
}
launch

# ---- size, title, identity, icon ----
info=$(xwininfo -id "$wid")
width=$(awk '/Width:/ {print $2}' <<<"$info")
height=$(awk '/Height:/ {print $2}' <<<"$info")
[ "$width" = 1208 ] && [ "$height" = 683 ] || fail "inner size ${width}x${height}, want 1208x683"
title=$(xprop -id "$wid" _NET_WM_NAME)
[ "$title" = '_NET_WM_NAME(UTF8_STRING) = "소르반 — SORVAN"' ] || fail "title: $title"
class=$(xprop -id "$wid" WM_CLASS)
grep -q '"kr.sorvan.launcher"' <<<"$class" || fail "class: $class"
# The icon is set just after the first frame.
hasIcon() { xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon (64 x 64)'; }
eventually 5 hasIcon || fail "no window icon: $(xprop -id "$wid" _NET_WM_ICON | head -c 200)"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q 'minimum size: 1208 by 683' <<<"$hints" && grep -q 'maximum size: 1208 by 683' <<<"$hints" ||
  fail "not fixed-size: $hints"

# ---- what the window shows ----
eventually 20 drawn || fail "the window shows nothing"
xdotool mousemove 1900 1060
sleep 0.5
main="$shots/window-main.png"
import -window "$wid" "$main"
mean() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:mean]" info:; }
check() { awk "BEGIN { exit !($1) }" || fail "$2"; }

[ "$(px "$main" 1 1)" = "srgb(16,18,24)" ] || fail "frame colour $(px "$main" 1 1)"
# The artwork: the logo corner matches the picture scaled to the content area.
convert "$artwork" -resize '1200x675!' "$work/bg-1200.png"
convert "$main" -crop 1200x675+4+4 +repage "$work/content.png"
# (compare exits with 1 whenever the pictures differ at all.)
rmse=$({ compare -metric RMSE -extract 480x380+0+0 "$work/content.png" "$work/bg-1200.png" null: 2>&1 || true; } |
  sed 's/.*(\(.*\))/\1/')
check "$rmse < 0.04" "the artwork is not on screen (RMSE $rmse)"
# The panel darkens what lies under it and has a gold outline.
under=$(mean "$work/bg-1200.png" 500x20+620+540)
over=$(mean "$main" 500x20+624+544)
check "$over < $under * 0.75 + 0.01" "no panel (mean $over over $under)"
outline=$(convert "$main" -crop 400x1+700+476 +repage -format "%[fx:mean.r - mean.b]" info:)
check "$outline > 0.02" "no gold outline ($outline)"
# Light text in the status line (the first text: the announcement is still waiting), centred.
lit=$(convert "$main" -crop 504x71+622+486 +repage -colorspace gray -threshold 60% -format "%[fx:mean*w*h]" info:)
check "$lit > 40" "no status text ($lit light pixels)"
left=$(convert "$main" -crop 168x71+622+486 +repage -colorspace gray -threshold 60% -format "%[fx:mean*w*h]" info:)
right=$(convert "$main" -crop 168x71+958+486 +repage -colorspace gray -threshold 60% -format "%[fx:mean*w*h]" info:)
check "($left - $right) < 0.35 * $lit && ($right - $left) < 0.35 * $lit" "status text not centred ($left | $right)"

# ---- hover and cursor ----
arrow=$(x11 cursor)
[ "$arrow" != "$hand" ] || fail "reference cursors are alike"
cursorIs() { [ "$(x11 cursor)" = "$1" ]; }
xdotool mousemove --window "$wid" "$start_x" "$start_y" # the start hotspot
eventually 5 cursorIs "$hand" || fail "no hand over the start hotspot"
sleep 0.3
import -window "$wid" "$shots/window-start-lit.png"
idle=$(mean "$main" 360x108+68+472)
litStart=$(mean "$shots/window-start-lit.png" 360x108+68+472)
check "$litStart > $idle + 0.02" "the start hotspot does not light up ($idle -> $litStart)"
# Out of the window and back to the very same pixel: lit again.
xdotool mousemove 1900 1060
sleep 0.3
xdotool mousemove --window "$wid" "$start_x" "$start_y"
sleep 0.5
import -window "$wid" "$work/relit.png"
check "$(mean "$work/relit.png" 360x108+68+472) > $idle + 0.02" "the start hotspot stays dark when the pointer comes back to where it left"
xdotool mousemove --window "$wid" "$signup_x" "$signup_y" # sign-up
eventually 5 cursorIs "$hand" || fail "no hand over the sign-up hotspot"
xdotool mousemove --window "$wid" 800 150
eventually 5 cursorIs "$arrow" || fail "the hand stays off the hotspots"

# ---- clicks open the browser once each ----
wait_lines() {
  for _ in $(seq 50); do
    [ "$(wc -l <"$work/opened.log")" -ge "$1" ] && break
    sleep 0.1
  done
  sleep 0.5
}
xdotool mousemove --window "$wid" "$signup_x" "$signup_y" click 1
wait_lines 1
[ "$(cat "$work/opened.log")" = "$signup" ] || fail "sign-up opened: $(cat "$work/opened.log")"
xdotool mousemove --window "$wid" "$chat_x" "$chat_y" click --repeat 2 --delay 80 1
wait_lines 3
expected=$(printf '%s\n%s\n%s' "$signup" "$chat" "$chat")
[ "$(cat "$work/opened.log")" = "$expected" ] || fail "after a double click on chat: $(cat "$work/opened.log")"
xdotool mousemove --window "$wid" "$signup_x" "$signup_y" click 3
sleep 0.5
[ "$(wc -l <"$work/opened.log")" = 3 ] || fail "a right click opened something"

# ---- the settings dialog: panel colour, shade, hotspots beneath blocked ----
dialog="$shots/window-dialog.png"
panelShare() {
  convert "$1" -crop 240x160+484+262 +repage -fill white -opaque 'srgb(24,29,37)' -fill black +opaque white \
    -colorspace gray -format "%[fx:mean]" info:
}
dialogShown() { import -window "$wid" "$dialog" && awk "BEGIN { exit !($(panelShare "$dialog") > 0.3) }"; }
xdotool mousemove --window "$wid" "$settings_x" "$settings_y" click 1
eventually 10 dialogShown || fail "no dialog panel at the centre ($(panelShare "$dialog"))"
sleep 0.5
import -window "$wid" "$dialog"
shaded=$(mean "$dialog" 400x300+20+20)
plain=$(mean "$main" 400x300+20+20)
check "$shaded < $plain * 0.68 && $shaded > $plain * 0.52" "shade: $plain -> $shaded"
xdotool mousemove --window "$wid" "$signup_x" "$signup_y" click 1
sleep 0.5
[ "$(x11 cursor)" != "$hand" ] || fail "hand over a hotspot under the dialog"
[ "$(wc -l <"$work/opened.log")" = 3 ] || fail "a hotspot under the dialog took a click"

# ---- closing ends the process ----
closeAndWait 30
# Again right after start, while the announcement task is blocked in its network call (its time
# limit is 9 s): the process must not wait for it.
before=$(cat "$work/stall.count")
launch
eventually 20 drawn || fail "the second window shows nothing"
moreCalls() { [ "$(cat "$work/stall.count")" -gt "$before" ]; }
eventually 5 moreCalls || fail "the announcement task never reached the network"
closeAndWait 20
echo "window e2e: ok (screenshots in $shots)"
