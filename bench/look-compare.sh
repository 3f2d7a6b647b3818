#!/usr/bin/env bash
# Whether two launcher builds look the same: screenshots of the same moments from each (the idle
# window with the announcement, the start hotspot lit under the pointer, the settings dialog, a
# pass held at half its download), then the differing pixels per screenshot. In a pass only the
# caption's rate and time left may differ: they follow the clock.
#
#   bench/look-compare.sh <launcher before> <launcher after> [picture folder, default /tmp/look]
set -euo pipefail

if [ -z "${LOOK_COMPARE_DISPLAY:-}" ]; then
  # A display of our own, so that no other window lies over ours or under our pointer.
  export LOOK_COMPARE_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" bash "$0" "$@"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/e2e/processes.sh"  # running, stop
source "$here/scripts/placement.sh" # placement_rows, hotspot_centre
before=$(realpath "$1") after=$(realpath "$2") out=${3:-/tmp/look}
manifest_tool=${SORVAN_MANIFEST:-$(find "$(dirname "$before")" "$(dirname "$after")/.." -name sorvan-manifest -type f \
  -perm -u+x 2>/dev/null | head -n1)}
[ -x "$manifest_tool" ] || { echo "look-compare: no sorvan-manifest (set SORVAN_MANIFEST)" >&2; exit 2; }
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY
mkdir -p "$out"
work=$(mktemp -d)
server_pid= lpid=
cleanup() { stop "$lpid"; stop "$server_pid"; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# ---- the server on 127.0.0.1:8088: the demo announcement and one 32 MiB file, sent half way -----
mkdir -p "$work/srv/patch"
cp "$here/demo/server/server.json" "$work/srv/"
truncate -s 32M "$work/srv/patch/big.pak"
# By path, not by digest: a launcher from before the objects asks for it so as well.
"$manifest_tool" "$work/srv/patch" --version look --no-objects >/dev/null 2>&1
cat >"$work/server.py" <<'PY'
import http.server, os, sys, time
root, held = sys.argv[1], sys.argv[2]
class handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        if not self.path.endswith("/big.pak"):
            return super().do_GET()
        size = os.path.getsize(os.path.join(root, "patch", "big.pak"))
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.write(bytes(size // 2))
        self.wfile.flush()
        open(held, "w").close()
        time.sleep(3600)
http.server.ThreadingHTTPServer.daemon_threads = True
http.server.ThreadingHTTPServer(("127.0.0.1", 8088), handler).serve_forever()
PY
# Other developers' tests take port 8088 now and then: wait for it, for up to five minutes.
for try in $(seq 300); do
  if ! (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null; then
    python3 "$work/server.py" "$work/srv" "$work/held" 2>"$work/server.log" &
    server_pid=$!
    for _ in $(seq 30); do
      running "$server_pid" || break
      curl -s -m 2 --noproxy '*' http://127.0.0.1:8088/server.json 2>/dev/null | cmp -s - "$work/srv/server.json" && break 2
      sleep 0.1
    done
    stop "$server_pid"
    server_pid=
  fi
  [ "$try" = 300 ] && { echo "look-compare: port 8088 stays taken" >&2; exit 2; }
  sleep 1
done

# ---- screenshots -------------------------------------------------------------------------------
wid=
launch() { # folder launcher
  mkdir -p "$1"
  cp "$2" "$1/sorvan-launcher"
  (cd "$work" && exec "$1/sorvan-launcher") >>"$work/launcher.out" 2>&1 &
  lpid=$!
  wid=
  for _ in $(seq 150); do
    wid=$(xdotool search --onlyvisible --pid "$lpid" --name SORVAN 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "look-compare: no window from $2: $(cat "$work/launcher.out")" >&2; exit 2; }
  xdotool mousemove 1900 1060
}
shot() { for _ in 1 2 3 4 5; do import -window "$wid" "$1" 2>/dev/null && return 0; sleep 0.2; done; return 1; }
differing() { { compare -metric AE "$@" null: 2>&1 >/dev/null || true; } | cut -d' ' -f1; }
settled() { # file: once two screenshots 0.4 s apart agree, at least 2 s from now
  local t0=$SECONDS
  sleep 2
  shot "$1"
  for _ in $(seq 50); do
    sleep 0.4
    shot "$work/again.png"
    [ "$(differing "$1" "$work/again.png")" = 0 ] && return 0
    cp "$work/again.png" "$1"
  done
  echo "look-compare: $1 never settled" >&2
  return 1
}
click() { # hotspot name, then the pointer out of the window
  read -r x y <<<"$(hotspot_centre "$1")"
  xdotool mousemove --window "$wid" "$x" "$y"
  sleep 0.3
  xdotool click 1
  sleep 0.3
  xdotool mousemove 1900 1060
}
shoot() { # tag launcher
  launch "$work/$1" "$2"
  settled "$out/$1-idle.png"
  read -r x y <<<"$(hotspot_centre start)"
  xdotool mousemove --window "$wid" "$x" "$y"
  settled "$out/$1-hover.png"
  click settings
  settled "$out/$1-dialog.png"
  stop "$lpid"
  launch "$work/$1" "$2"
  settled "$work/ready.png"
  rm -f "$work/held"
  click start
  for _ in $(seq 200); do [ -e "$work/held" ] && break; sleep 0.1; done
  [ -e "$work/held" ] || { echo "look-compare: $1 never asked for the file" >&2; exit 2; }
  sleep 2 # the half has arrived and is shown
  shot "$out/$1-progress.png"
  stop "$lpid"
  lpid=
}
shoot before "$before"
shoot after "$after"

# ---- comparison --------------------------------------------------------------------------------
# The progress row in window pixels (the content area is inset by 4): the bar is its top 3 units,
# the caption lies in the rest, widened by a few pixels for glyphs that reach past it.
read -r bx by bw bh < <(placement_rows | awk '$1 == "progress" {
  printf "%d %d %d %d\n", $2 * 1200 + 4.5, $3 * 675 + 4.5, $4 * 1200 + 0.5, $5 * 675 + 0.5 }')
bar="${bw}x3+$bx+$by"
caption="$((bw + 16))x$((bh + 6))+$((bx - 8))+$((by + 3))"
masked() { convert "$1" -fill black -draw "rectangle $((bx - 8)),$((by + 3)) $((bx + bw + 8)),$((by + bh + 9))" "$2"; }
masked "$out/before-progress.png" "$work/before-rest.png"
masked "$out/after-progress.png" "$work/after-rest.png"
status=0
for s in idle hover dialog progress; do
  n=$(differing "$out/before-$s.png" "$out/after-$s.png")
  compare "$out/before-$s.png" "$out/after-$s.png" "$out/diff-$s.png" 2>/dev/null || true
  echo "$s: $n differing pixels ($out/before-$s.png, $out/after-$s.png)"
  [ "$s" = progress ] || [ "$n" = 0 ] || status=1
done
n_bar=$(differing -extract "$bar" "$out/before-progress.png" "$out/after-progress.png")
n_rest=$(differing "$work/before-rest.png" "$work/after-rest.png")
n_caption=$(differing -extract "$caption" "$out/before-progress.png" "$out/after-progress.png")
echo "progress: bar ($bar) $n_bar, all but the caption $n_rest, caption ($caption) $n_caption differing pixels"
[ "$n_bar" = 0 ] && [ "$n_rest" = 0 ] || status=1
[ "$status" = 0 ] && echo "look-compare: the same look" || echo "look-compare: the looks differ"
exit "$status"
