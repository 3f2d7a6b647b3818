#!/usr/bin/env bash
# Runs the cross-built launcher under Wine on the current X display and checks its window: title,
# fixed 1208 x 683 inner size, the emblem as window icon, a painted (not blank) picture, the
# progress bar during a throttled download from 127.0.0.1:8088 (the taskbar's progress goes
# with it) and gone after, and that Alt+F4 closes the window and ends the process. Leaves
# screenshots for people to look at (the second one named after the first, "-progress").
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
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait; rm -rf "$work"' EXIT
cp "$exe" "$work/sorvan-launcher.exe"

# The launcher server on its built-in address: one 3 MB patch file, sent at about 0.6 MB/s.
python3 -u - >"$work/server.log" 2>&1 <<'PY' &
import hashlib, http.server, json, time
body = bytes(i * 7 % 251 for i in range(3_000_000))
docs = {"/server.json": json.dumps({"ip": "127.0.0.1", "port": "2000"}).encode(),
        "/patch/manifest.json": json.dumps({"files": [{"path": "big.pak", "size": len(body),
                                            "sha256": hashlib.sha256(body).hexdigest()}]}).encode()}
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        data = docs.get(self.path, body if self.path == "/patch/big.pak" else None)
        if data is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        for at in range(0, len(data), 65536):
            self.wfile.write(data[at:at + 65536])
            if self.path == "/patch/big.pak":
                time.sleep(0.1)
    def log_message(self, *args):
        print("%s %s" % (self.client_address[1], self.requestline), flush=True)
http.server.HTTPServer.allow_reuse_address = True
server = http.server.HTTPServer(("127.0.0.1", 8088), Handler)
print("ready", flush=True)
server.serve_forever()
PY
server=$!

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

# A start: the bar shows beneath the status text while the file arrives, then goes.
grep -q ready "$work/server.log" || sleep 1
grep -q ready "$work/server.log" || fail "no server on 127.0.0.1:8088: $(cat "$work/server.log")"
origin=$(xwininfo -id "$id" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x "+" y}')
source "$(dirname "$0")/../../scripts/placement.sh"
read -r start_x start_y <<<"$(hotspot_centre start)"
xdotool mousemove --window "$id" "$start_x" "$start_y"
sleep 0.3
xdotool click 1
# Gold pixels in the bar's band: 496 x 3 at (626, 536) inside the window.
gold() {
  import -window root "$1" || fail "no screenshot"
  convert "$1" -crop "1208x683+$origin" +repage -crop 496x3+626+536 +repage txt:- |
    awk -F'[(),]' 'NR > 1 && $3 > 170 && $3 < 230 && $4 > 135 && $4 < 190 && $5 > 60 && $5 < 120 { n++ } END { print n + 0 }'
}
progress_shot=${shot%.png}-progress.png
seen=0
for _ in $(seq 1 40); do
  seen=$(gold "$progress_shot")
  [ "$seen" -gt 0 ] && break
  sleep 0.1
done
[ "$seen" -gt 0 ] || fail "no progress bar during the download; server log: $(cat "$work/server.log")"
for _ in $(seq 1 60); do
  sleep 0.25
  [ -f "$work/big.pak" ] && [ "$(gold "$work/after.png")" -eq 0 ] && break
done
[ -f "$work/big.pak" ] || fail "the patch file did not arrive"
cmp -s "$work/big.pak" <(python3 -c 'import sys; sys.stdout.buffer.write(bytes(i * 7 % 251 for i in range(3_000_000)))') ||
  fail "the patch file differs"
[ "$(gold "$work/after.png")" -eq 0 ] || fail "the progress bar stayed after the pass"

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
echo "window $geometry \"$title\" with icon; progress bar seen ($seen gold pixels) and gone; screenshots $shot, $progress_shot"
exit 0
