#!/usr/bin/env bash
# Sets up this machine, checks the sources' layout, builds everything (warnings are errors) and
# runs every test: the Linux suite (under a private Xvfb display for the window tests), the same
# tests built with the sanitizers, then the Windows leg cross-built and run under Wine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check-format.sh

build=${SORVAN_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVAN_WERROR=ON >/dev/null
ninja -C "$build" -j"$(nproc)"

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# The window tests need an X display; ctest runs inside one private Xvfb server. -noreset: a
# client that connects while the server resets after its last client left is refused.
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 | tee -a "$log"

# AddressSanitizer with UndefinedBehaviorSanitizer over the suite's GoogleTest cases, and
# ThreadSanitizer over the tests of the threaded parts (build-asan/, build-tsan/).
# SORVAN_SKIP_SANITIZERS=1 skips them.
if [ "${SORVAN_SKIP_SANITIZERS:-0}" != 1 ]; then
  bash scripts/test-sanitizers.sh
fi

if [ -f scripts/test-windows.sh ] && [ "${SORVAN_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh | tee -a "$log"
fi

# One closing line over every ctest run (Linux, and the Windows leg's console and window parts).
awk '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF-5) }
     END { printf "total: %d passed, %d failed\n", total - failed, failed }' "$log"
