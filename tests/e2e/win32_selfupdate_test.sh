#!/usr/bin/env bash
# The launcher updating itself under Wine. Its manifest lists a new build of its own .exe and one
# file after it. A press of the start button puts the new build in the running file's place (the
# running file moves aside to ".old"), the pass goes on to the last file and the game client
# starts; the next start removes the ".old", finds everything current and starts the client again.
#
# Usage: win32_selfupdate_test.sh <sorvan-launcher.exe> <client.exe> <source dir> <screenshot folder>
# Exit 77 (skipped) without an X display or Wine. Serves on 127.0.0.1:8088.
set -u
exe=$1 client=$2 source=$3 shots=$4
source "$(dirname "$0")/../../scripts/placement.sh"
read -r start_x start_y <<<"$(hotspot_centre start)" # in window pixels

[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
command -v wine >/dev/null && command -v xdotool >/dev/null || { echo "wine or xdotool missing: skipped"; exit 77; }
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

work=$(mktemp -d)
pid= server=
stop() { # pid: ask, then insist, and reap
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null
  for _ in $(seq 40); do kill -0 "$1" 2>/dev/null || break; sleep 0.25; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() { stop "$pid"; stop "$server"; rm -rf "$work"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  mkdir -p "$shots"
  import -window root "$shots/selfupdate-failed.png" 2>/dev/null
  echo "server log:"; tail -n 20 "$work/server.log"
  exit 1
}

# ---- the installation and the launcher server ------------------------------------------------
inst=$work/install srv=$work/server
mkdir -p "$inst" "$srv/patch/zz"
cp "$exe" "$inst/sorvan-launcher.exe"
cp "$exe" "$work/old-build.exe"
cp "$client" "$inst/linbin.exe"
printf '[ddraw]\r\nwindowed=false\r\nfullscreen=true\r\n' >"$inst/ddraw.ini"
cp "$source/demo/server/server.json" "$srv/"
# The next build: bytes after the image change the file, not what it does.
{ cat "$exe"; printf '\n-- the next build --\n'; } >"$srv/patch/sorvan-launcher.exe"
printf 'after the launcher\n' >"$srv/patch/zz/after.bin"
# In this order: the launcher's own entry first, so that a pass that ended there leaves zz/after.bin out.
python3 - "$srv/patch" <<'PY' || fail "no manifest"
import hashlib, json, os, sys
root = sys.argv[1]
files = []
for rel in ("sorvan-launcher.exe", "zz/after.bin"):
    data = open(os.path.join(root, rel), "rb").read()
    files.append({"path": rel, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)})
json.dump({"version": "self-update", "files": files}, open(os.path.join(root, "manifest.json"), "w"))
PY

python3 -u -m http.server 8088 --bind 127.0.0.1 --directory "$srv" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  curl -s -m 2 -o /dev/null --noproxy '*' http://127.0.0.1:8088/server.json && break
  kill -0 "$server" 2>/dev/null || fail "could not serve on 127.0.0.1:8088: $(cat "$work/server.log")"
  sleep 0.1
done
gets() { grep -c "\"GET /patch/$1 HTTP" "$work/server.log"; }

# ---- the launcher ----------------------------------------------------------------------------
id=
launch() {
  (cd "$work" && exec wine "$inst/sorvan-launcher.exe" </dev/null >>"$work/launcher.log" 2>&1) &
  pid=$!
  id=
  for _ in $(seq 120); do
    id=$(xdotool search --name 'SORVAN' 2>/dev/null | head -n1)
    [ -n "$id" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the launcher ended before showing a window: $(cat "$work/launcher.log")"
    sleep 0.5
  done
  [ -n "$id" ] || fail "no window titled SORVAN within 60 s"
  sleep 2 # the first frames and the announcement
}
close() {
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key --window "$id" alt+F4
  for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$pid" 2>/dev/null && fail "Alt+F4 did not end the launcher"
  wait "$pid" 2>/dev/null
  pid=
}
records() { if [ -e "$inst/client.log" ]; then grep -c 'started in' "$inst/client.log"; else echo 0; fi; }
start_game() { # n: press the start button until the client has written its n-th record
  for _ in 1 2 3; do
    xdotool mousemove --window "$id" "$start_x" "$start_y"
    sleep 0.3
    xdotool click 1
    for _ in $(seq 120); do
      [ "$(records)" -ge "$1" ] && return 0
      sleep 0.25
    done
  done
  fail "no client record $1 after three presses"
}

# ==== 1. The launcher replaces its own running file ===========================================
launch
start_game 1
cmp -s "$inst/sorvan-launcher.exe" "$srv/patch/sorvan-launcher.exe" || fail "the file on disk is not the new build"
cmp -s "$inst/sorvan-launcher.exe.old" "$work/old-build.exe" || fail "the running build was not moved aside to .old"
# The pass went past the launcher's entry to the last one: it ended without an error.
cmp -s "$inst/zz/after.bin" "$srv/patch/zz/after.bin" || fail "the pass ended at the launcher's entry"
[ -z "$(find "$inst" -name '*.part')" ] || fail "left behind: $(find "$inst" -name '*.part')"
[ "$(gets sorvan-launcher.exe)" = 1 ] && [ "$(gets zz/after.bin)" = 1 ] || fail "each file should be fetched once"
grep -q 'argument 1: \[127.0.0.1\]' "$inst/client.log" || fail "client record: $(cat "$inst/client.log")"
mkdir -p "$shots"
sleep 1 # the final text
import -window "$id" "$shots/selfupdate-first-start.png" 2>/dev/null
close

# ==== 2. The next start runs the new build and removes the .old ===============================
launch
for _ in $(seq 40); do [ -e "$inst/sorvan-launcher.exe.old" ] || break; sleep 0.25; done
[ ! -e "$inst/sorvan-launcher.exe.old" ] || fail "the next start left the .old in place"
start_game 2
[ "$(gets sorvan-launcher.exe)" = 1 ] || fail "the new build was fetched again"
cmp -s "$inst/sorvan-launcher.exe" "$srv/patch/sorvan-launcher.exe" || fail "the new build changed"
sleep 1
import -window "$id" "$shots/selfupdate-next-start.png" 2>/dev/null
close

echo "self-update under Wine: new build in place, .old removed on the next start, client started twice"
exit 0
