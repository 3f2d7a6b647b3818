#!/usr/bin/env bash
# The README's first command as a newcomer runs it: `bash scripts/demo.sh` on a machine without a
# display. The script sets up, builds, serves the demo server, starts the launcher on a virtual
# display and presses 게임 시작 itself; this test waits for what a newcomer would see: both
# screenshots, the patch files in the demo installation, the stand-in client started with the
# demo server's game address, and `sorvan-launcher --version`. It then stops the demo.
#
# Usage (from anywhere): bash tests/e2e/demo_road.sh [output folder, default out/demo-road]
# The demo's own folder, with its screenshots, stays in <output folder>/demo.
set -Eeuo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$repo/out/demo-road}
say() { printf '[demo-road] %s\n' "$*" >&2; }
fail() {
  echo "FAIL: $*" >&2
  echo "--- what demo.sh printed:" >&2
  tail -n 40 "$out/demo.log" >&2 || true
  exit 1
}

rm -rf "$out"
mkdir -p "$out"
demo=$out/demo
pid=
cleanup() {
  # demo.sh leads its own process group: its server, its virtual display and the launcher end with it.
  if [ -n "$pid" ]; then
    kill -TERM -- "-$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# As on a newcomer's machine: no display, no proxy.
t0=$SECONDS
(
  unset DISPLAY WAYLAND_DISPLAY http_proxy HTTP_PROXY all_proxy ALL_PROXY
  cd "$repo"
  SORVAN_DEMO_DIR=$demo exec setsid bash scripts/demo.sh
) >"$out/demo.log" 2>&1 &
pid=$!

# Set-up and build come first: on a new machine that takes minutes.
until grep -q 'press Ctrl+C to stop' "$out/demo.log"; do
  kill -0 "$pid" 2>/dev/null || fail "demo.sh ended before its launcher ran"
  ((SECONDS - t0 < 1500)) || fail "demo.sh did not get its launcher running within 1500 s"
  sleep 1
done
say "demo.sh ran its launcher after $((SECONDS - t0)) s"

grep -q 'The stand-in client was started' "$out/demo.log" || fail "the press of 게임 시작 did not start the client"
install=$demo/install server=$demo/server
ip=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["ip"])' "$server/server.json")
port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$server/server.json")
grep -qx "  would connect to game server $ip port $port" "$install/client.log" ||
  fail "the client was not started with the demo server's game address $ip $port: $(cat "$install/client.log")"
grep -q "started in $install\$" "$install/client.log" || fail "the client ran elsewhere: $(cat "$install/client.log")"

# Every listed patch file arrived intact.
n=0
while IFS= read -r -d '' f; do
  # The manifest tool's own: documents, block maps and the same files again under their digests.
  case $f in ./manifest.json | ./manifest.json.minisig | ./blockmaps/* | ./objects/*) continue ;; esac
  cmp -s "$server/patch/$f" "$install/$f" || fail "patch file $f did not arrive intact"
  n=$((n + 1))
done < <(cd "$server/patch" && find . -type f -print0)
((n > 0)) || fail "the demo server lists no patch files"

# Served as an operator serves: the documents from the launcher server on 8088, the files from
# the mirror on 8089 by their digests, none from the launcher server.
log=$demo/server.log
grep -q '^8088 "GET /server.json ' "$log" || fail "server.json did not come from port 8088: $(cat "$log")"
grep -q '^8088 "GET /patch/manifest.json ' "$log" || fail "the manifest did not come from port 8088: $(cat "$log")"
mirrored=$(grep -c '^8089 "GET /objects/[0-9a-f][0-9a-f]/[0-9a-f]\{64\} HTTP/1.1" 200 ' "$log" || true)
((mirrored == n)) || fail "$mirrored of $n files came from the mirror: $(cat "$log")"
! grep -q '^8088 "GET /patch/objects/' "$log" || fail "files came from the launcher server: $(cat "$log")"

# Both screenshots show a picture, not an empty screen.
for shot in screenshot.png screenshot-started.png; do
  [ -s "$demo/$shot" ] || fail "no $shot"
  spread=$(convert "$demo/$shot" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' || fail "$shot is a plain screen (spread $spread)"
done

version=$("$install/sorvan-launcher" --version) || fail "sorvan-launcher --version failed"
[ -n "$version" ] || fail "sorvan-launcher --version printed nothing"

say "ok: $n patch files in place (from the mirror), the client started with $ip $port, screenshots in $demo, version \"$version\""
