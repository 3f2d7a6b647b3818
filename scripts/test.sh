#!/usr/bin/env bash
# Sets up this machine, builds everything and runs every test: the Linux suite (under a private
# Xvfb display for the window tests), then the Windows leg cross-built and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${SORVAN_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j"$(nproc)"

# The window tests need an X display; ctest runs inside one private Xvfb server.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

if [ -f scripts/test-windows.sh ] && [ "${SORVAN_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh
fi
