#!/usr/bin/env bash
# Signed server documents end to end, in the launcher's real window under a private Xvfb server,
# against the demo launcher server on 127.0.0.1:8088: a launcher built with a throw-away key
# refuses the unsigned server and takes the signed one (announcement, update, client start);
# behind a man in the middle who swaps in a manifest listing a "linbin.exe" of his own with its
# correct digest, it replaces nothing, starts the original client and shows the update warning.
# A replayed older manifest, validly signed a day earlier and listing that "linbin.exe", is refused
# the same way once a newer one has been taken; a server.json signed before the launcher's built-in
# floor is refused even by a new installation. The same relay in front of a launcher built without
# a key gets its file installed.
#
#   signed_e2e.sh <launcher with the key> <launcher without a key> <sorvan-manifest> <client program>
#                 <source dir> <secret key file> <spawn-delay library> <screenshot folder>
#
# Status texts are compared as pictures of the status line with references taken from the
# launcher without a key in the situations that show them (the announcement, the start-up
# failure text, the update warning). The spawn-delay library holds the client's start for a few
# seconds, so that the warning, which the final text replaces at once, can be photographed.
set -euo pipefail

source "$(dirname "$0")/private_display.sh" "$8" signed_e2e "$0" "$@"

keyed=$1 plain=$2 manifest_tool=$3 client=$4 source=$5 secret=$6 delay_lib=$7 shots=$8
mkdir -p "$shots"
rm -rf "$shots/signed-e2e-failed"
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
work=$(mktemp -d)
lpid= server_pid= relay_pid=

source "$(dirname "$0")/processes.sh" # running, stop
cleanup() {
  local rc=$?
  stop "$lpid"
  stop "$relay_pid"
  stop "$server_pid"
  if [ "$rc" != 0 ]; then
    mkdir -p "$shots/signed-e2e-failed"
    cp "$work"/*.log "$work"/*.png "$shots/signed-e2e-failed/" 2>/dev/null || true
    for f in "$work"/*.ppm; do
      [ -e "$f" ] && convert "$f" "$shots/signed-e2e-failed/$(basename "$f" .ppm).png" || true
    done
    echo "the run's pictures and logs are in $shots/signed-e2e-failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="${2:-$(now)}" 'BEGIN { printf "%.1f", b - a }'; }

# ---- the status line as a picture ------------------------------------------------------------
wid=
status() { python3 "$(dirname "$0")/../support/status_line.py" "$@"; }
same() { status same "$1" "$2"; }

# ---- the launcher server ------------------------------------------------------------------------
srv="$work/server" inst="$work/install"
cp -r "$source/demo/server" "$srv"
rm -f "$srv/patch/manifest.json" "$srv"/*.minisig "$srv"/patch/*.minisig
mkdir -p "$srv/patch/data"
head -c 300000 /dev/urandom >"$srv/patch/data/signed.pak"
"$manifest_tool" "$srv/patch" --version signed-e2e >/dev/null 2>&1 || fail "sorvan-manifest failed"

port_busy() { (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null; }
wait_port_free() {
  local t0; t0=$(now)
  while port_busy; do
    awk -v t="$(since "$t0")" 'BEGIN { exit !(t < 60) }' || fail "port 8088 stays taken"
    sleep 1
  done
}
# Serves a folder: on port 8088, or on a free port of its own (printed) behind the relay.
serve() { # folder [port]
  local port=${2:-8088}
  [ "$port" = 8088 ] && wait_port_free
  python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$1" --protocol HTTP/1.1 >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q 'Serving HTTP' "$work/server.log" && return 0
    running "$server_pid" || break
    sleep 0.1
  done
  fail "could not serve $1 on port $port: $(cat "$work/server.log")"
}
unserve() { stop "$server_pid"; server_pid=; }
asked() { grep -c "\"GET $1 HTTP" "$2" || true; } # target log: how many requests for it
# The forged client, asked for by its path or by its object's address (its digest).
forged_asked() { # log
  local sha
  sha=$(sha256sum "$work/forged.exe" | cut -d' ' -f1)
  echo $(($(asked /patch/linbin.exe "$1") + $(asked "/patch/objects/${sha:0:2}/$sha" "$1")))
}

# ---- the installation and the launcher ----------------------------------------------------------
mkdir -p "$inst"
cp "$client" "$inst/linbin.exe"
printf '[ddraw]\r\nwindowed=true\r\nfullscreen=false\r\n' >"$inst/ddraw.ini"
records() { if [ -e "$inst/client.log" ]; then grep -c 'started in' "$inst/client.log" || true; else echo 0; fi; }

launch() { # launcher [preload]: started from elsewhere, like a shortcut
  cp "$1" "$inst/sorvan-launcher"
  if [ -n "${2:-}" ]; then
    (cd "$work" && LD_PRELOAD="$delay_lib" SORVAN_SPAWN_DELAY_MS=10000 exec "$inst/sorvan-launcher") >"$work/launcher.log" 2>&1 &
  else
    (cd "$work" && exec "$inst/sorvan-launcher") >"$work/launcher.log" 2>&1 &
  fi
  lpid=$!
  wid=
  for _ in $(seq 150); do
    wid=$(xdotool search --onlyvisible --pid "$lpid" --name 'SORVAN' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    running "$lpid" || fail "the launcher exited: $(cat "$work/launcher.log")"
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no launcher window 15 s after start-up"
  xdotool mousemove 1900 1060
}
quit() { stop "$lpid"; lpid= wid=; }
# A text that stays on the status line for a second, unlike the given pictures' (the loading
# text, the text before a press).
settled() { # file [others...]
  local f=$1
  shift
  status settle "$wid" "$f" 30 "$@" || fail "the status line did not settle on a new text within 30 s"
}
source "$(dirname "$0")/../../scripts/placement.sh"
read -r start_x start_y <<<"$(hotspot_centre start)"
press_start() { xdotool mousemove --window "$wid" "$start_x" "$start_y"; sleep 0.3; xdotool click 1; }
# After a press: the first new text that stays on screen for 2 s while the client has not started
# yet (with the spawn delay, the text posted just before the start).
held_text() { # file records-before picture-before-the-press
  status held "$wid" "$1" 40 "$3" "$inst/client.log" "$2" || fail "no text held on the status line before the client started"
}
await_record() { # n
  local t0; t0=$(now)
  until [ "$(records)" -ge "$1" ] && tail -n1 "$inst/client.log" | grep -q 'ddraw.ini: fullscreen='; do
    awk -v t="$(since "$t0")" 'BEGIN { exit !(t < 30) }' || fail "no client record $1 within 30 s: $(cat "$work/launcher.log")"
    sleep 0.2
  done
}

# ==== 1. References from the launcher without a key ============================================
# The first text, while a listener that never answers holds the request.
wait_port_free
python3 -u -c '
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8088))
s.listen(8)
print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q ready "$work/server.log" && break; sleep 0.1; done
launch "$plain"
settled "$work/ref-loading.ppm"
quit
unserve
loading=$work/ref-loading.ppm
# The start-up failure text, with nothing listening.
wait_port_free
launch "$plain"
settled "$work/ref-failed.ppm" "$loading"
quit
# The announcement of the (unsigned) demo server.
serve "$srv"
launch "$plain"
settled "$work/ref-announcement.ppm" "$loading"
quit
same "$work/ref-failed.ppm" "$work/ref-announcement.ppm" && fail "the announcement looks like the failure text"

# ==== 2. With the key, the unsigned server is refused ==========================================
launch "$keyed"
settled "$work/signed-unsigned-server.ppm" "$loading"
quit
same "$work/signed-unsigned-server.ppm" "$work/ref-failed.ppm" ||
  fail "unsigned server: the launcher with the key does not show the failure text"
[ "$(asked /server.json.minisig "$work/server.log")" -ge 1 ] || fail "the launcher with the key asked for no signature"
grep -q '"GET /server.json.minisig HTTP/1.1" 404' "$work/server.log" || fail "the signature was not missing"
unserve

# ==== 2b. Signed before the launcher's floor (1600000000, built in): refused on first use =======
cp -r "$srv" "$work/early"
for comment in $'timestamp:1500000000\tfile:server.json\thashed' "signed by the operator"; do
  minisign -S -s "$secret" -m "$work/early/server.json" -t "$comment" >/dev/null
  serve "$work/early"
  launch "$keyed"
  settled "$work/signed-early.ppm" "$loading"
  quit
  unserve
  same "$work/signed-early.ppm" "$work/ref-failed.ppm" ||
    fail "server.json signed before the floor ($comment): the launcher does not show the failure text"
done
[ ! -e "$inst/.sorvan" ] || fail "the announcement wrote the signature history"

# ==== 3. Signed: the announcement, then a start patches and launches ===========================
minisign -S -s "$secret" -m "$srv/server.json" "$srv/patch/manifest.json" >/dev/null
serve "$srv"
launch "$keyed"
settled "$work/signed-announcement.ppm" "$loading"
same "$work/signed-announcement.ppm" "$work/ref-announcement.ppm" ||
  fail "signed server: the launcher with the key does not show the announcement"
t_press=$(now)
press_start
await_record 1
t_started=$(since "$t_press")
cmp -s "$srv/patch/data/signed.pak" "$inst/data/signed.pak" || fail "the signed patch file did not arrive intact"
[ -z "$(find "$inst" -name '*.part')" ] || fail "left behind: $(find "$inst" -name '*.part')"
cmp -s "$client" "$inst/linbin.exe" || fail "linbin.exe changed"
[ "$(asked /patch/manifest.json.minisig "$work/server.log")" = 1 ] || fail "the manifest's signature was not asked for once"
settled "$work/signed-started.ppm" "$work/signed-announcement.ppm"
quit
unserve

# ==== 4. The update warning's picture, from the launcher without a key ========================
# A server whose manifest is missing: the pass fails, the warning shows while the start waits.
cp -r "$srv" "$work/nomanifest"
rm -f "$work/nomanifest/patch/manifest.json"
serve "$work/nomanifest"
launch "$plain" delay
settled "$work/before.ppm" "$loading"
before=$(records)
press_start
held_text "$work/ref-warning.ppm" "$before" "$work/before.ppm"
await_record $((before + 1))
quit
unserve
same "$work/ref-warning.ppm" "$work/ref-announcement.ppm" && fail "the warning looks like the announcement"

# ==== 5. A man in the middle swaps in a manifest with a "linbin.exe" of his own ================
printf '#!/bin/sh\necho forged >>forged.log\n' >"$work/forged.exe"
cat >"$work/relay.py" <<'PY'
# Relays every request to the genuine server, except the manifest, which lists a "linbin.exe" of
# the relay's own with its correct digest and size, and that file itself.
import hashlib, http.server, json, sys, urllib.error, urllib.request
upstream, forged_path = sys.argv[1], sys.argv[2]
forged = open(forged_path, "rb").read()

class Relay(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def fetch(self):
        try:
            with urllib.request.urlopen(upstream + self.path) as r:
                return r.status, r.read(), r.headers.get("Content-Type", "application/octet-stream")
        except urllib.error.HTTPError as e:
            return e.code, e.read(), "text/html"

    def do_GET(self):
        sha = hashlib.sha256(forged).hexdigest()
        if self.path in ("/patch/linbin.exe", "/patch/objects/%s/%s" % (sha[:2], sha)):
            status, body, kind = 200, forged, "application/octet-stream"
        else:
            status, body, kind = self.fetch()
            if self.path == "/patch/manifest.json" and status == 200:
                doc = json.loads(body)
                doc["files"].append({"path": "linbin.exe", "sha256": hashlib.sha256(forged).hexdigest(),
                                     "size": len(forged)})
                body = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

http.server.ThreadingHTTPServer.allow_reuse_address = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", 8088), Relay)
print("relaying", flush=True)
server.serve_forever()
PY
relay() {
  serve "$srv" 0
  local port
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n1)
  wait_port_free
  python3 -u "$work/relay.py" "http://127.0.0.1:$port" "$work/forged.exe" >"$work/relay.log" 2>&1 &
  relay_pid=$!
  for _ in $(seq 100); do
    grep -q relaying "$work/relay.log" && return 0
    running "$relay_pid" || break
    sleep 0.1
  done
  fail "the relay did not start: $(cat "$work/relay.log")"
}
unrelay() { stop "$relay_pid"; relay_pid=; unserve; }

relay
launch "$keyed" delay
settled "$work/before.ppm" "$loading"
same "$work/before.ppm" "$work/ref-announcement.ppm" || fail "behind the relay the announcement is not shown"
before=$(records)
press_start
held_text "$work/signed-relay-warning.ppm" "$before" "$work/before.ppm"
import -window "$wid" "$work/signed-relay-warning-window.png" || true
same "$work/signed-relay-warning.ppm" "$work/ref-warning.ppm" ||
  fail "behind the relay the launcher with the key does not show the update warning"
await_record $((before + 1))
cmp -s "$client" "$inst/linbin.exe" || fail "behind the relay linbin.exe was replaced"
[ "$(forged_asked "$work/relay.log")" = 0 ] || fail "the forged linbin.exe was asked for"
[ "$(asked /patch/manifest.json.minisig "$work/relay.log")" -ge 1 ] || fail "no signature asked for through the relay"
[ ! -e "$inst/forged.log" ] || fail "the forged client ran"
settled "$work/signed-relay-started.ppm" "$work/signed-relay-warning.ppm"
quit
unrelay

# ==== 5b. A replayed manifest, signed a day before the one taken, lists that "linbin.exe" ======
grep -q '^manifest.json ' "$inst/.sorvan/signed-documents" || fail "the signed start kept no manifest record"
cp -r "$srv" "$work/replay"
cp "$work/forged.exe" "$work/replay/patch/linbin.exe"
python3 - "$work/replay/patch/manifest.json" "$work/forged.exe" <<'PY'
import hashlib, json, sys
doc = json.load(open(sys.argv[1]))
forged = open(sys.argv[2], "rb").read()
doc["files"].append({"path": "linbin.exe", "sha256": hashlib.sha256(forged).hexdigest(), "size": len(forged)})
json.dump(doc, open(sys.argv[1], "w"))
PY
taken=$(awk '$1 == "manifest.json" { print $2 }' "$inst/.sorvan/signed-documents")
minisign -S -s "$secret" -m "$work/replay/patch/manifest.json" \
  -t "timestamp:$((taken - 86400))"$'\tfile:manifest.json\thashed' >/dev/null
serve "$work/replay"
launch "$keyed" delay
settled "$work/before.ppm" "$loading"
before=$(records)
press_start
held_text "$work/signed-replay-warning.ppm" "$before" "$work/before.ppm"
same "$work/signed-replay-warning.ppm" "$work/ref-warning.ppm" ||
  fail "a replayed older manifest: the launcher with the key does not show the update warning"
await_record $((before + 1))
cmp -s "$client" "$inst/linbin.exe" || fail "a replayed older manifest replaced linbin.exe"
[ "$(forged_asked "$work/server.log")" = 0 ] || fail "the replayed manifest's linbin.exe was asked for"
[ ! -e "$inst/forged.log" ] || fail "the replayed manifest's client ran"
[ "$(awk '$1 == "manifest.json" { print $2 }' "$inst/.sorvan/signed-documents")" = "$taken" ] ||
  fail "the replayed manifest changed the record"
quit
unserve

# ==== 6. The same relay, without a key: the forged file is installed ===========================
relay
launch "$plain"
settled "$work/before.ppm" "$loading"
press_start
t0=$(now)
until cmp -s "$work/forged.exe" "$inst/linbin.exe"; do
  awk -v t="$(since "$t0")" 'BEGIN { exit !(t < 30) }' || fail "without a key the relay's linbin.exe was not installed"
  sleep 0.2
done
[ "$(forged_asked "$work/relay.log")" = 1 ] || fail "the forged linbin.exe was not fetched once"
[ "$(asked /patch/manifest.json.minisig "$work/relay.log")" = 0 ] || fail "the launcher without a key asked for a signature"
sleep 1
quit
unrelay

for f in "$work"/signed-*.ppm; do convert "$f" "$shots/$(basename "$f" .ppm).png"; done
cp "$work"/signed-*.png "$shots/"
echo "signed e2e: ok; client record $t_started s after the press on the signed server (screenshots in $shots)"
