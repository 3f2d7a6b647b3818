#!/usr/bin/env bash
# Sets up this machine, builds the launcher with a throw-away signing key, lays out a demo
# installation and a demo launcher server whose documents are signed with that key, serves the
# server on 127.0.0.1:8088 and starts the launcher from the installation.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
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
"$build/sorvan-manifest" "$server/patch" --version "demo-$(date +%Y%m%d)"
minisign -S -s "$keys/demo.key" -m "$server/server.json" "$server/patch/manifest.json" >/dev/null

# The installation: the launcher, a stand-in client named like the real one, and "ddraw.ini".
cp "$build/sorvan-launcher" "$install/"
cp "$build/sorvan-demo-client" "$install/linbin.exe"
if [ ! -f "$install/ddraw.ini" ]; then
  printf '[ddraw]\r\nwindowed=true\r\nfullscreen=false\r\nrenderer=auto\r\n' >"$install/ddraw.ini"
fi

# Serve the launcher server with Python's static file server on the launcher's built-in port.
if (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null; then
  echo "Port 8088 is already in use: stop whatever listens there and run this again." >&2
  exit 1
fi
python3 -m http.server 8088 --bind 127.0.0.1 --directory "$server" >"$demo/server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/8088) 2>/dev/null && break
  sleep 0.1
done

echo "Demo launcher server: http://127.0.0.1:8088/ (folder $server)"
echo "Signing key:          $public_key (server.json and the manifest are signed with $keys/demo.key)"
echo "Demo installation:    $install (the stand-in client writes client.log there)"
cd "$install"
if [ -n "${DISPLAY:-}" ]; then
  ./sorvan-launcher
else
  echo "No DISPLAY: running the launcher on a virtual X display; a screenshot goes to $demo/screenshot.png"
  xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" bash -c '
    ./sorvan-launcher & pid=$!
    sleep 4
    import -window root "$1" || true
    echo "Launcher running (pid $pid); press Ctrl+C to stop."
    wait "$pid"' _ "$demo/screenshot.png"
fi
