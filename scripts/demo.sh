#!/usr/bin/env bash
# Sets up this machine, builds the launcher with a throw-away signing key, lays out a demo
# installation and a demo launcher server whose documents are signed with that key, serves the
# server with nginx on 127.0.0.1:8088 and one mirror on 127.0.0.1:8089, and starts the launcher
# from the installation.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/programs.sh"
source "$(dirname "${BASH_SOURCE[0]}")/nginx.sh"
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

demo=${SORVAN_DEMO_DIR:-$root/out/demo}
install="$demo/install"
server="$demo/server"
keys="$demo/keys"

# A throw-away signing key, made once and kept beside (never inside) the served folder: the
# launcher is built with its public key and the server's documents are signed with it, as an
# operator does with their own.
if [ ! -f "$keys/demo.pub" ] || [ ! -f "$keys/demo.key" ]; then
  rm -rf "$keys"
  mkdir -p "$keys"
  minisign -G -W -p "$keys/demo.pub" -s "$keys/demo.key" >/dev/null
fi
public_key=$(tail -n 1 "$keys/demo.pub")

build=${SORVAN_BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVAN_BUILD_TESTS=OFF \
  -DSORVAN_SIGNING_PUBLIC_KEY="$public_key" >/dev/null
ninja -C "$build" -j"$(nproc)" sorvan-launcher sorvan-manifest sorvan-demo-client
launcher=$(sorvan_program "$build" sorvan-launcher)
manifest_tool=$(sorvan_program "$build" sorvan-manifest)
demo_client=$(sorvan_program "$build" sorvan-demo-client)

rm -rf "$server"
mkdir -p "$install" "$server"

# The launcher server: documents, pages and the patch folder with its manifest.
cp -r demo/server/. "$server/"
python3 - "$server/patch/data/sprite.pak" <<'PY'
import random, sys
rng = random.Random(20261216)
with open(sys.argv[1], "wb") as f:
    f.write(bytes(rng.getrandbits(8) for _ in range(3 * 1024 * 1024)))
PY
"$manifest_tool" "$server/patch" --version "demo-$(date +%Y%m%d)" --mirror http://127.0.0.1:8089
minisign -S -s "$keys/demo.key" -m "$server/server.json" "$server/patch/manifest.json" >/dev/null

# The installation: the launcher, a stand-in client named like the real one, and "ddraw.ini".
cp "$launcher" "$install/"
cp "$demo_client" "$install/linbin.exe"
if [ ! -f "$install/ddraw.ini" ]; then
  printf '[ddraw]\r\nwindowed=true\r\nfullscreen=false\r\nrenderer=auto\r\n' >"$install/ddraw.ini"
fi

# Serve it as the README tells operators to: nginx on the launcher's built-in port 8088, the patch
# folder below /patch/ (objects and block maps marked immutable), the documents revalidating; and
# one mirror on port 8089 holding a copy of objects/ and blockmaps/, which the manifest names, so
# that the files come from the mirror, with ranges and kept connections. Each answer is a line of
# $demo/server.log: the port, the request, the status, the body bytes, the range asked for and
# the connection.
for port in 8088 8089; do
  if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
    echo "Port $port is already in use: stop whatever listens there and run this again." >&2
    exit 1
  fi
done
nginx_dir=$demo/nginx
rm -rf "$nginx_dir" "$demo/mirror"
mkdir -p "$nginx_dir" "$demo/mirror"
: >"$demo/server.log"
{
  nginx_head "$nginx_dir"
  cat <<EOF
    log_format demo '\$server_port "\$request" \$status \$body_bytes_sent "\$http_range" connection \$connection';
    access_log $demo/server.log demo;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:8088;
        location /patch/ {
            alias $server/patch/;
            sendfile on;
            gzip on;
            gzip_types application/json;
            add_header Cache-Control "no-cache";
            location /patch/objects/ {
                alias $server/patch/objects/;
                add_header Cache-Control "public, max-age=31536000, immutable";
            }
            location /patch/blockmaps/ {
                alias $server/patch/blockmaps/;
                add_header Cache-Control "public, max-age=31536000, immutable";
            }
        }
        location / {
            root $server;
            add_header Cache-Control "no-cache";
        }
    }
    server {
        listen 127.0.0.1:8089;
        root $demo/mirror;
        sendfile on;
        add_header Cache-Control "public, max-age=31536000, immutable";
    }
}
EOF
} >"$nginx_dir/nginx.conf"
# The mirror is filled before the manifest that names it is published, as an operator does (the
# demo has no file big enough for a block map: blockmaps/ may be missing).
cp -r "$server/patch/objects" "$demo/mirror/"
[ ! -d "$server/patch/blockmaps" ] || cp -r "$server/patch/blockmaps" "$demo/mirror/"
# nginx's workers run as an unprivileged user when started as root (the keys stay private).
chmod -R a+rX "$server" "$demo/mirror"
chmod a+x "$demo"
nginx -p "$nginx_dir" -e "$nginx_dir/error.log" -c "$nginx_dir/nginx.conf" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8089) 2>/dev/null && (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null && break
  sleep 0.1
done

echo "Demo launcher server: http://127.0.0.1:8088/ (folder $server), served by nginx"
echo "Demo mirror:          http://127.0.0.1:8089/ (folder $demo/mirror: objects/ and blockmaps/)"
echo "Server log:           $demo/server.log (port, request, status, body bytes, range, connection)"
echo "Signing key:          $public_key (server.json and the manifest are signed with $keys/demo.key)"
echo "Demo installation:    $install (the stand-in client writes client.log there)"
cd "$install"
if [ -n "${DISPLAY:-}" ]; then
  ./sorvan-launcher
  exit
fi

# No display: the launcher runs on a virtual one, where nobody can press anything, so this script
# presses 게임 시작 itself, as a player would, and shows what came of it: a screenshot before and
# after the press, and the stand-in client's record of how it was started.
on_virtual_display() { # demo folder
  local demo=$1 pid wid x y before=0 started=0
  ./sorvan-launcher &
  pid=$!
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --pid "$pid" --name SORVAN 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  if [ -z "$wid" ]; then
    echo "The launcher's window did not show within 20 s; its log is in $PWD/logs" >&2
    kill "$pid" 2>/dev/null
    return 1
  fi
  sleep 3 # the server information and its announcement arrive
  import -window "$wid" "$demo/screenshot.png" || true
  echo "Screenshot of the window:       $demo/screenshot.png"
  [ -f client.log ] && before=$(grep -c 'started in' client.log || true)
  read -r x y <<<"$(hotspot_centre start)"
  xdotool mousemove --window "$wid" "$x" "$y"
  sleep 0.5 # the button lights up under the pointer before the press
  xdotool click 1
  echo "Pressed 게임 시작: the launcher checks the installation, downloads the patch and starts the client"
  for _ in $(seq 300); do
    if [ -f client.log ] && [ "$(grep -c 'started in' client.log || true)" -gt "$before" ] &&
      tail -n1 client.log | grep -q 'ddraw.ini: fullscreen='; then
      started=1
      break
    fi
    sleep 0.2
  done
  sleep 1
  import -window "$wid" "$demo/screenshot-started.png" || true
  echo "Screenshot after the press:     $demo/screenshot-started.png"
  if ((started)); then
    echo "The stand-in client was started; its record in $PWD/client.log:"
    awk -v n="$((before + 1))" '/started in/ { k++ } k == n' client.log | sed 's/^/    /'
  else
    echo "The client did not start within 60 s; the launcher's log is in $PWD/logs" >&2
  fi
  echo "Launcher running (pid $pid); press Ctrl+C to stop."
  wait "$pid"
}
echo "No DISPLAY: the launcher runs on a virtual X display, and this script presses 게임 시작 for you."
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" bash -c "$(declare -f on_virtual_display)"'
  source "$2/scripts/placement.sh"
  on_virtual_display "$1"' _ "$demo" "$root"
