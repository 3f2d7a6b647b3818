#!/usr/bin/env bash
# The whole road of the start button in the launcher's real window under a private Xvfb server,
# against a static web server on 127.0.0.1:8088: the announcement, the update pass, "ddraw.ini",
# the client's arguments and folder, the settings dialog, and what a start does with no server.
#
#   start_e2e.sh <sorvan-launcher> <sorvan-manifest> <client program> <source dir> <screenshot folder>
#
# The client program is the demo client: it appends its arguments, its working directory and the
# "ddraw.ini" key lines it finds to client.log in its working directory.
set -euo pipefail

source "$(dirname "$0")/private_display.sh" "$5" start_e2e "$0" "$@"

launcher=$1 manifest_tool=$2 client=$3 source=$4 shots=$5
mkdir -p "$shots"
rm -rf "$shots/start-e2e-failed"
# The launcher must reach 127.0.0.1 itself, whatever proxy the environment names.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
work=$(mktemp -d)
# Our two children, the launcher and the server; each is stopped and reaped before its variable
# is cleared, so that no other process can be hit through a reused id.
lpid= server_pid=

source "$(dirname "$0")/processes.sh" # running, stop
cleanup() {
  local rc=$?
  stop "$lpid"
  stop "$server_pid"
  if [ "$rc" != 0 ]; then
    # The scratch pictures and logs tell what the window showed when it went wrong.
    mkdir -p "$shots/start-e2e-failed"
    cp "$work"/*.png "$work"/*.log "$work"/*.out "$shots/start-e2e-failed/" 2>/dev/null || true
    echo "the run's pictures and logs are in $shots/start-e2e-failed" >&2
    if [ -s "$work/launcher.out" ]; then
      echo "launcher output:" >&2
      tail -n 20 "$work/launcher.out" >&2
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="${2:-$(now)}" 'BEGIN { printf "%.1f", b - a }'; }
check() { awk "BEGIN { exit !($1) }" || fail "$2"; }

# ---- picture analysis ------------------------------------------------------------------------
# The real interpreter, not a version manager's wrapper script: it runs in every poll.
py=$(python3 -c 'import sys; print(sys.executable)')
cat >"$work/img.py" <<'PY'
import subprocess, sys, time

# The status line in window pixels: the content is inset by 4, the label sits at (618, 482.6)
# and measures 504 x 70.9.
STATUS = (504, 71, 622, 486)
# Where the settings dialog may lie: around the window's centre.
MIDDLE = (708, 483, 250, 100)

def load(path, area):
    data = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % area, "+repage", "-depth", "8", "ppm:-"],
                          check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return int(fields[1]), int(fields[2]), data[pos + 1:]

def lines(img):
    """Text lines and light pixels in the status line: rows holding light pixels, split where
    more than three rows in a row hold none."""
    w, h, px = img
    rows = [sum(1 for i in range(y * w * 3, (y + 1) * w * 3, 3) if px[i] + px[i + 1] + px[i + 2] > 450)
            for y in range(h)]
    count, last = 0, None
    for y, n in enumerate(rows):
        if n:
            if last is None or y - last > 4:
                count += 1
            last = y
    return count, sum(rows)

def differing(a, b):
    """Pixels of the status line that differ clearly between two screenshots."""
    pa, pb = a[2], b[2]
    return sum(1 for i in range(0, min(len(pa), len(pb)), 3)
               if max(abs(pa[i] - pb[i]), abs(pa[i + 1] - pb[i + 1]), abs(pa[i + 2] - pb[i + 2])) > 40)

def near(px, i, rgb, tol):
    return all(abs(px[i + k] - rgb[k]) <= tol for k in range(3))

def biggest(points, least):
    """The centre of the largest group of points; groups split where no point lies for more
    than three rows."""
    groups = []
    for p in sorted(points, key=lambda p: p[1]):
        if groups and p[1] - groups[-1][-1][1] <= 3:
            groups[-1].append(p)
        else:
            groups.append([p])
    groups = [g for g in groups if len(g) >= least]
    if not groups:
        return "- -"
    g = max(groups, key=len)
    return "%d %d" % (round(sum(p[0] for p in g) / len(g)), round(sum(p[1] for p in g) / len(g)))

def buttons(points, least):
    """The centres of the two lowest groups of points (the close button, then the full-check
    button above it); groups split where no point lies for more than three rows."""
    groups = []
    for p in sorted(points, key=lambda p: p[1]):
        if groups and p[1] - groups[-1][-1][1] <= 3:
            groups[-1].append(p)
        else:
            groups.append([p])
    groups = [g for g in groups if len(g) >= least]
    centre = lambda g: "%d %d" % (round(sum(p[0] for p in g) / len(g)), round(sum(p[1] for p in g) / len(g)))
    return "%s %s" % (centre(groups[-1]) if groups else "- -", centre(groups[-2]) if len(groups) > 1 else "- -")

def dialog(img):
    """The settings dialog, found by its panel colour: its box, the chosen option's gold mark,
    the unchosen option's dark circle, the close button's centre and the full-check button's, in
    window pixels."""
    w, h, px = img
    ox, oy = MIDDLE[2], MIDDLE[3]
    panel = (24, 29, 37)
    rows, cols = {}, {}
    for y in range(h):
        for x in range(w):
            if near(px, (y * w + x) * 3, panel, 1):
                rows[y] = rows.get(y, 0) + 1
                cols[x] = cols.get(x, 0) + 1
    ys = [y for y, n in rows.items() if n >= 60]
    xs = [x for x, n in cols.items() if n >= 60]
    if not ys or not xs:
        return "none"
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    gold, dark, button = [], [], []
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            i = (y * w + x) * 3
            r, g, b = px[i], px[i + 1], px[i + 2]
            if r >= 150 and g >= 110 and r - b >= 60:
                gold.append((x + ox, y + oy))
            elif x < x0 + (x1 - x0) // 3 and near(px, i, (12, 14, 19), 3):
                dark.append((x + ox, y + oy))
            elif near(px, i, (30, 37, 48), 2):
                button.append((x + ox, y + oy))
    return "%d %d %d %d %s %s %s" % (x0 + ox, y0 + oy, x1 + ox, y1 + oy,
                                     biggest(gold, 8), biggest(dark, 40), buttons(button, 200))

def shot(window, path):
    for _ in range(5):
        if subprocess.run(["import", "-window", window, path], capture_output=True).returncode == 0:
            return True
        time.sleep(0.2)
    return False

def watch(window, path, limit, mode, ref, want_lines):
    """Screenshots until the status line differs from, or equals, the reference and shows so
    many lines (any, when 0); prints the time of the screenshot that first showed it."""
    ref, t0 = load(ref, STATUS), time.time()
    while True:
        t = time.time()
        if shot(window, path):
            cur = load(path, STATUS)
            d = differing(ref, cur)
            ok = d > 150 if mode == "differ" else d < 30
            if ok and want_lines:
                ok = lines(cur)[0] == want_lines
            if ok:
                print("%.3f" % t)
                return 0
        if time.time() - t0 > limit:
            return 1
        time.sleep(0.2)

cmd, args = sys.argv[1], sys.argv[2:]
if cmd == "lines":
    print("%d %d" % lines(load(args[0], STATUS)))
elif cmd == "differ":
    print(differing(load(args[0], STATUS), load(args[1], STATUS)))
elif cmd == "dialog":
    print(dialog(load(args[0], MIDDLE)))
elif cmd == "watch":
    sys.exit(watch(args[0], args[1], float(args[2]), args[3], args[4], int(args[5])))
PY
img() { "$py" "$work/img.py" "$@"; }
mean() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:mean]" info:; }
same_as() { [ "$(img differ "$1" "$2")" -lt 30 ]; }        # ref file: the same status text
differs_from() { [ "$(img differ "$1" "$2")" -gt 150 ]; } # ref file: another status text

# ---- the launcher server and the installation ----------------------------------------------
srv="$work/server" inst="$work/install"
cp -r "$source/demo/server" "$srv"
rm -f "$srv/patch/manifest.json"
"$py" - "$srv" <<'PY'
import os, random, re, sys
srv = sys.argv[1]
rng = random.Random(8088)
def put(rel, size):
    path = os.path.join(srv, "patch", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))
put("data/same.bin", 64 * 1024)
put("data/big.pak", 2 * 1024 * 1024)
put("스프라이트 팩/텍스처 02.pak", 300 * 1024)
# The port as a literal that only survives if it is passed on as written.
doc = os.path.join(srv, "server.json")
text = open(doc, encoding="utf-8").read()
text, n = re.subn(r'("port"\s*:\s*)[^,}\s]+', r"\g<1>2.0e3", text)
assert n == 1, "server.json has no port"
open(doc, "w", encoding="utf-8").write(text)
PY
"$manifest_tool" "$srv/patch" --version e2e >/dev/null 2>&1 || fail "sorvan-manifest failed"
port_text=$("$py" -c 'import re,sys; print(re.search(r"\"port\"\s*:\s*([^,}\s]+)", open(sys.argv[1]).read()).group(1))' \
  "$srv/server.json")
ip_text=$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["ip"])' "$srv/server.json")
listed=$("$py" -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["files"]))' "$srv/patch/manifest.json")
[ "$port_text" = 2.0e3 ] || fail "server.json port: $port_text"

mkdir -p "$inst/data"
cp "$launcher" "$inst/sorvan-launcher"
cp "$client" "$inst/linbin.exe"
cp "$srv/patch/data/same.bin" "$inst/data/same.bin"
printf 'an older notice\n' >"$inst/data/notice.txt"
printf 'not in the manifest\n' >"$inst/keep.txt"
ddraw() { # windowed-line fullscreen-line: the settings file around its two key lines
  printf '; client display settings\r\n[ddraw]\r\n%s\r\n%s\r\nrenderer=opengl\r\nwindowed = left alone\r\n;windowed=false\r\n[화면]\r\n해상도=800x600\r\n' "$1" "$2"
}
ddraw '  Windowed=true ; the launcher writes this line' 'fullscreen=false' >"$inst/ddraw.ini"
ddraw 'windowed=true' 'fullscreen=false' >"$work/ddraw-window.ini"
ddraw 'windowed=false' 'fullscreen=true' >"$work/ddraw-full.ini"
cp "$inst/ddraw.ini" "$work/ddraw-before.ini"
# The launcher's own log of each run (logs/) grows with every press: it is no part of the listing.
listing() { (cd "$inst" && find . -path ./logs -prune -o -type f ! -name client.log -print0 | sort -z | xargs -0 sha256sum); }

# ---- port 8088 -----------------------------------------------------------------------------
port_busy() { (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null; }
wait_port_free() {
  local t0
  t0=$(now)
  while port_busy; do
    check "$(since "$t0") < 60" "port 8088 stays taken by another program: $(ss -ltnpH 'sport = :8088' 2>&1)"
    sleep 1
  done
}
serve() { # silent|files: a listener that never answers, or the static file server
  local t0
  t0=$(now)
  while :; do
    wait_port_free
    if [ "$1" = silent ]; then
      "$py" -u -c '
import socket, struct, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8088))
s.listen(16)
print("ready", flush=True)
held = []
while True:
    conn, peer = s.accept()
    # Reset on close: nothing is ever sent, and no TIME_WAIT stays on port 8088.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    held.append(conn)
    print("accepted %.3f %d" % (time.time(), peer[1]), flush=True)
' >"$work/server.log" 2>&1 &
    else
      # HTTP/1.1 keeps connections open until the client closes them: the closing side keeps the
      # TIME_WAIT, and a test that binds 8088 right after us must find the port free.
      "$py" -u -m http.server 8088 --bind 127.0.0.1 --directory "$srv" --protocol HTTP/1.1 >"$work/server.log" 2>&1 &
    fi
    server_pid=$!
    for _ in $(seq 100); do
      running "$server_pid" || break
      if [ "$1" = silent ]; then
        grep -q ready "$work/server.log" && return 0
      else
        curl -s -m 2 -o /dev/null --noproxy '*' http://127.0.0.1:8088/server.json && return 0
      fi
      sleep 0.1
    done
    stop "$server_pid"
    server_pid=
    # Another program took the port between our look and our bind: wait for it again.
    check "$(since "$t0") < 60" "could not serve on 127.0.0.1:8088: $(cat "$work/server.log")"
  done
}
unserve() { stop "$server_pid"; server_pid=; }

# ---- the launcher --------------------------------------------------------------------------
wid= t_launch=
shot() { # file: a picture of the launcher window
  for _ in 1 2 3 4 5; do
    import -window "$wid" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
  fail "no screenshot of window $wid"
}
launch() {
  t_launch=$(now)
  # Started from elsewhere: the installation folder is the one that holds the executable.
  (cd "$work" && exec "$inst/sorvan-launcher") >"$work/launcher.out" 2>&1 &
  lpid=$!
  wid=
  for _ in $(seq 150); do
    wid=$(xdotool search --onlyvisible --pid "$lpid" --name 'SORVAN' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    running "$lpid" || fail "the launcher exited: $(cat "$work/launcher.out")"
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no launcher window 15 s after start-up"
  xdotool mousemove 1900 1060
  # Mapped is not yet drawn: wait for the status line's first text.
  for _ in $(seq 50); do
    shot "$work/first.png"
    [ "$(img lines "$work/first.png" | cut -d' ' -f1)" -ge 1 ] && return 0
    sleep 0.2
  done
  fail "the window shows no status text"
}
quit() { stop "$lpid"; lpid= wid=; }
click() { # x y: move first so that the widget beneath knows it is hovered, then click
  xdotool mousemove --window "$wid" "$1" "$2"
  sleep 0.3
  xdotool click 1
}
watch() { img watch "$wid" "$@"; } # file limit differ|same reference lines: time of the shot
# Hotspot centres in window pixels.
source "$(dirname "$0")/../../scripts/placement.sh"
read -r start_x start_y <<<"$(hotspot_centre start)"
read -r settings_x settings_y <<<"$(hotspot_centre settings)"

# ==== 1. A server that never answers: the first text stays until the 9 s limit ==============
serve silent
launch
t_window=$(since "$t_launch")
shot "$work/loading.png"
read -r n lit <<<"$(img lines "$work/loading.png")"
[ "$n" = 1 ] && [ "$lit" -gt 100 ] || fail "first text: $n lines, $lit light pixels"
# Our launcher's own connection, held open by the server; other programs may call too.
asked_from=
for _ in $(seq 50); do
  asked_from=$(ss -tnpH state established '( dport = :8088 )' 2>/dev/null |
    awk -v p="pid=$lpid," 'index($0, p) { n = split($3, a, ":"); print a[n]; exit }')
  [ -n "$asked_from" ] && break
  sleep 0.1
done
[ -n "$asked_from" ] || fail "the announcement task did not connect: $(ss -tnpH '( dport = :8088 )' 2>&1)"
t_asked=
for _ in $(seq 20); do
  t_asked=$(awk -v p="$asked_from" '$1 == "accepted" && $3 == p { print $2; exit }' "$work/server.log")
  [ -n "$t_asked" ] && break
  sleep 0.1
done
[ -n "$t_asked" ] || fail "no request from port $asked_from in: $(cat "$work/server.log")"
# Still the first text 7.5 s after the request (unless this machine was too slow to look then).
sleep "$(awk -v a="$t_asked" -v b="$(now)" 'BEGIN { d = a + 7.5 - b; print (d > 0 ? d : 0) }')"
t_late=$(now)
shot "$work/loading-late.png"
if awk -v a="$t_asked" -v b="$t_late" 'BEGIN { exit !(b - a < 8.8) }'; then
  same_as "$work/loading.png" "$work/loading-late.png" ||
    fail "the first text changed $(since "$t_asked" "$t_late") s after the request, before the 9 s limit"
fi
t_seen=$(watch "$shots/start-failed-slow.png" 15 differ "$work/loading.png" 1) ||
  fail "no failure text $(since "$t_asked") s after the request to a silent server"
t_fail=$(since "$t_asked" "$t_seen")
check "$t_fail >= 8.5" "the announcement task gave up $t_fail s after its request, before its 9 s limit"
# The limit and at most one slow poll of the screen.
check "$t_fail < 14" "the failure text came only $t_fail s after the request"
sleep 0.5
shot "$work/failed.png"
same_as "$shots/start-failed-slow.png" "$work/failed.png" || fail "the failure text did not stay"
quit
unserve
echo "silent server: window after $t_window s, request $(since "$t_launch" "$t_asked") s after start-up," \
  "first text still there $(since "$t_asked" "$t_late") s after it, failure text seen $t_fail s after it"

# ==== 2. Nothing listening: the failure text at once, and a start changes nothing ===========
wait_port_free
launch
t_seen=$(watch "$shots/start-failed.png" 12 same "$work/failed.png" 1) ||
  fail "no failure text $(since "$t_launch") s after start-up with nothing on port 8088"
t_refused=$(since "$t_launch" "$t_seen")
listing >"$work/listing-before"
click "$start_x" "$start_y"
t_click=$(now)
# The connection message: two lines.
t_seen=$(watch "$shots/start-unreachable.png" 10 differ "$work/failed.png" 2) ||
  fail "no two-line connection message after the press"
t_message=$(since "$t_click" "$t_seen")
sleep 1
port_busy && fail "another program started listening on port 8088 during the test"
[ ! -e "$inst/client.log" ] || fail "a client started without a server: $(cat "$inst/client.log")"
cmp -s "$work/ddraw-before.ini" "$inst/ddraw.ini" || fail "ddraw.ini changed without a server"
listing | cmp -s - "$work/listing-before" || fail "the installation changed without a server"
quit
echo "nothing listening: failure text within $t_refused s of start-up, connection message $t_message s after the press"

# ==== 3. The demo server: announcement, update, ddraw.ini, the client ======================
serve files
asked=$(grep -c '"GET /server.json HTTP' "$work/server.log" || true)
launch
t_seen=$(watch "$shots/start-main.png" 12 differ "$work/loading.png" 2) ||
  fail "no two-line announcement $(since "$t_launch") s after start-up"
t_announce=$(since "$t_launch" "$t_seen")
same_as "$work/failed.png" "$shots/start-main.png" && fail "the failure text shows with the server up"
[ "$(grep -c '"GET /server.json HTTP' "$work/server.log")" -gt "$asked" ] || fail "the launcher did not ask our server"

# The lit start button.
xdotool mousemove --window "$wid" "$start_x" "$start_y"
sleep 0.5
shot "$shots/start-lit.png"
idle=$(mean "$shots/start-main.png" 360x108+68+472)
lit=$(mean "$shots/start-lit.png" 360x108+68+472)
check "$lit > $idle + 0.02" "the start button does not light up ($idle -> $lit)"

entries() { if [ -e "$inst/client.log" ]; then grep -c 'started in' "$inst/client.log" || true; else echo 0; fi; }
await_client() { # n: a bounded wait for the client's n-th record to be complete
  local t0
  t0=$(now)
  until [ "$(entries)" -ge "$1" ] && tail -n1 "$inst/client.log" | grep -q 'ddraw.ini: fullscreen='; do
    check "$(since "$t0") < 30" "no client record $1 within 30 s; launcher: $(cat "$work/launcher.out")"
    sleep 0.2
  done
}
entry() { awk -v n="$1" '/started in/ { k++ } k == n' "$inst/client.log"; } # n: the n-th record
check_client() { # n windowed fullscreen
  local e expected
  # (The demo client copies the key lines of the CR LF file with their carriage returns.)
  e=$(entry "$1" | tr -d '\r')
  expected=$(printf '%s\n' "  argument 1: [$ip_text]" "  argument 2: [$port_text]" \
    "  would connect to game server $ip_text port $port_text" "  ddraw.ini: windowed=$2" "  ddraw.ini: fullscreen=$3")
  [ "$(sed 1d <<<"$e")" = "$expected" ] || fail "client record $1:
$e
expected after its first line:
$expected"
  [ "$(head -n1 <<<"$e" | sed 's/.* started in //')" = "$inst" ] || fail "the client ran in: $(head -n1 <<<"$e")"
}
check_patched() {
  local f n=0
  while IFS= read -r -d '' f; do
    # The manifest, and the tool's own objects and maps, are no game files.
    case $f in ./manifest.json | ./objects/* | ./blockmaps/*) continue ;; esac
    cmp -s "$srv/patch/$f" "$inst/$f" || fail "patch file $f did not arrive intact"
    n=$((n + 1))
  done < <(cd "$srv/patch" && find . -type f -print0)
  [ "$n" = "$listed" ] || fail "$n patch files, the manifest lists $listed"
  [ -z "$(find "$inst" -name '*.part')" ] || fail "left behind: $(find "$inst" -name '*.part')"
  [ "$(cat "$inst/keep.txt")" = 'not in the manifest' ] || fail "a file outside the manifest changed"
}
# The address a file is fetched from: its object's, named by its digest.
object_of() { local sha; sha=$(sha256sum "$srv/patch/$1" | cut -d' ' -f1); echo "objects/${sha:0:2}/$sha"; }
gets() { grep -c "\"GET /patch/$(object_of "$1") HTTP" "$work/server.log" || true; }

t_click=$(now)
xdotool click 1
await_client 1
t_first=$(since "$t_click")
check_client 1 true false
check_patched
cmp -s "$work/ddraw-window.ini" "$inst/ddraw.ini" || fail "ddraw.ini after the first start:
$(od -c "$inst/ddraw.ini")"
[ "$(gets data/same.bin)" = 0 ] || fail "an up-to-date file was downloaded"
[ "$(gets data/big.pak)" = 1 ] || fail "data/big.pak fetched $(gets data/big.pak) times"
# The run's log tells the same story: the download and the client's start, with its process id.
run_log=$(ls -t "$inst"/logs/sorvan-*.log | head -n1)
grep -q "GET http://127.0.0.1:8088/patch/$(object_of data/big.pak): status 200, 2097152 bytes" "$run_log" ||
  fail "the run's log does not show the download of data/big.pak: $(cat "$run_log")"
grep -q "client: started, process id [0-9]" "$run_log" || fail "the run's log does not show the client's start"
cp "$run_log" "$shots/start-run.log"
xdotool mousemove 1900 1060
sleep 0.5
watch "$shots/start-launched.png" 5 differ "$shots/start-main.png" 1 >/dev/null ||
  fail "no one-line final text after the start"

# ==== 4. The settings dialog: full-screen, then start again ==================================
dialog_in() { # file: poll until the dialog's parts are found; sets x0 y0 x1 y1 cx cy ux uy bx by kx ky
  for _ in $(seq 20); do
    sleep 0.3
    shot "$1"
    read -r x0 y0 x1 y1 cx cy ux uy bx by kx ky _ <<<"$(img dialog "$1") - - - - - - - - - - - -"
    [ "$x0" != none ] && [ "$cx" != - ] && [ "$ux" != - ] && [ "$bx" != - ] && return 0
  done
  fail "settings dialog not found: $x0 $y0 $x1 $y1 / mark $cx $cy / circle $ux $uy / button $bx $by"
}
click "$settings_x" "$settings_y"
dialog_in "$shots/start-dialog.png"
# Centred over the window; window mode chosen first, the full-screen option below it.
check "($x0 + $x1) / 2 > 594 && ($x0 + $x1) / 2 < 614 && ($y0 + $y1) / 2 > 331 && ($y0 + $y1) / 2 < 352" \
  "dialog box $x0,$y0-$x1,$y1 not centred"
check "$uy > $cy + 10 && $by > $uy" "window mode is not the chosen first option (mark $cx,$cy / circle $ux,$uy)"
window_y=$cy full_x=$ux full_y=$uy
click "$full_x" "$full_y"
for _ in $(seq 10); do
  dialog_in "$shots/start-dialog-fullscreen.png"
  [ "$cy" -gt $((window_y + 10)) ] && break
done
check "$cy - $full_y <= 3 && $full_y - $cy <= 3 && $uy - $window_y <= 3 && $window_y - $uy <= 3" \
  "full-screen not chosen: mark at $cx,$cy, circle at $ux,$uy"
click "$bx" "$by"
for _ in $(seq 20); do
  sleep 0.3
  shot "$work/closed.png"
  [ "$(img dialog "$work/closed.png")" = none ] && break
done
[ "$(img dialog "$work/closed.png")" = none ] || fail "the dialog did not close"

click "$start_x" "$start_y"
await_client 2
check_client 2 false true
cmp -s "$work/ddraw-full.ini" "$inst/ddraw.ini" || fail "ddraw.ini after the full-screen start:
$(od -c "$inst/ddraw.ini")"
check_patched
[ "$(gets data/big.pak)" = 1 ] || fail "an up-to-date file was downloaded again"
[ "$(grep -c '"GET /patch/manifest.json HTTP' "$work/server.log")" = 2 ] || fail "the manifest was not asked twice"

# The next opening shows the full-screen choice.
click "$settings_x" "$settings_y"
dialog_in "$work/reopened.png"
check "$cy - $full_y <= 3 && $full_y - $cy <= 3" "the reopened dialog shows the mark at $cx,$cy"
cp "$work/reopened.png" "$shots/fullcheck-dialog.png"

# ==== 5. The full check: a file changed behind the index's back is read and repaired ===========
# data/big.pak gets a byte flipped in place, and its index entry is given the file's new size,
# times and identity: as after a tool that set them all back (which Windows allows). An ordinary
# start now takes the old digest from the index; only the full check reads the file.
[ -f "$inst/.sorvan/index" ] || fail "no index of verified files after two starts"
"$py" - "$inst" <<'PY' || fail "could not change data/big.pak behind the index's back"
import hashlib, os, sys, time
inst = sys.argv[1]
path = os.path.join(inst, "data", "big.pak")
with open(path, "r+b") as f:
    f.seek(1000)
    b = f.read(1)
    f.seek(1000)
    f.write(bytes([b[0] ^ 1]))
st = os.stat(path)
index = os.path.join(inst, ".sorvan", "index")
lines = open(index, "rb").read().decode().split("\n")[:-2]  # without the end line
written = max(st.st_mtime_ns, st.st_ctime_ns) + 200_000_000
head = lines[1].split(" ")
head[1] = str(written)
lines[1] = " ".join(head)
for i, line in enumerate(lines[2:], 2):
    fields = line.split(" ", 8)
    if fields[8] == "data/big.pak":
        fields[:7] = [str(st.st_size), str(st.st_mtime_ns), str(st.st_ctime_ns), str(st.st_dev), "0", str(st.st_ino), "c"]
        lines[i] = " ".join(fields)
        break
else:
    sys.exit("no entry for data/big.pak")
body = "\n".join(lines) + "\n"
time.sleep(0.3)
open(index, "wb").write((body + "end " + hashlib.sha256(body.encode()).hexdigest() + "\n").encode())
PY
cmp -s "$srv/patch/data/big.pak" "$inst/data/big.pak" && fail "data/big.pak was not changed"
[ "$kx" != - ] || fail "no full-check button in the dialog"
check "$ky < $by" "the full-check button ($kx,$ky) is not above the close button ($bx,$by)"
big_gets=$(gets data/big.pak) manifests=$(grep -c '"GET /patch/manifest.json HTTP' "$work/server.log")
click "$kx" "$ky"
t0=$(now)
until cmp -s "$srv/patch/data/big.pak" "$inst/data/big.pak"; do
  check "$(since "$t0") < 30" "the full check did not repair data/big.pak within 30 s; launcher: $(cat "$work/launcher.out")"
  sleep 0.2
done
sleep 1.5
shot "$shots/fullcheck-repaired.png"
[ "$(gets data/big.pak)" = $((big_gets + 1)) ] || fail "the full check fetched data/big.pak $(( $(gets data/big.pak) - big_gets )) times"
[ "$(grep -c '"GET /patch/manifest.json HTTP' "$work/server.log")" = $((manifests + 1)) ] ||
  fail "the full check did not ask for the manifest once"
[ "$(entries)" = 2 ] || fail "the full check started the client"
check_patched
echo "full check: data/big.pak repaired $(since "$t0") s after the press"
quit
unserve
left=$(pgrep -f -- "$work/" || true)
[ -z "$left" ] || fail "processes left: $(ps -o pid,args -p "${left//$'\n'/,}")"
echo "demo server: announcement $t_announce s after start-up, client record $t_first s after the press"
echo "start e2e: ok (screenshots in $shots)"
