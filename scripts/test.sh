#!/usr/bin/env bash
# Sets up this machine, checks the sources' layout, builds everything (warnings are errors) and
# runs every test: the Linux suite (under a private Xvfb display for the window tests), the
# sanitizer legs, then the Windows leg cross-built and run under Wine.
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
# A failing leg does not end the command: the others still run, and the closing line names it.
failed_legs=()
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 | tee -a "$log" ||
  failed_legs+=(linux)

# The suite under AddressSanitizer with UndefinedBehaviorSanitizer (build-asan/), and the threaded
# parts' tests under ThreadSanitizer (build-tsan/). SORVAN_SKIP_SANITIZERS=1 skips them.
if [ "${SORVAN_SKIP_SANITIZERS:-0}" != 1 ]; then
  for leg in asan tsan; do
    SORVAN_SANITIZERS=$leg bash scripts/test-sanitizers.sh | tee -a "$log" || failed_legs+=("$leg")
  done
fi

if [ -f scripts/test-windows.sh ] && [ "${SORVAN_SKIP_WINDOWS:-0}" != 1 ]; then
  bash scripts/test-windows.sh | tee -a "$log" || failed_legs+=(windows)
fi

# One closing line over every ctest run (Linux, the sanitizer legs, and the Windows leg's console
# and window parts).
awk -v legs="${failed_legs[*]}" '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF-5) }
     END { printf "total: %d passed, %d failed%s\n", total - failed, failed,
                  legs == "" ? "" : "; failed legs: " legs }' "$log"
[ "${#failed_legs[@]}" -eq 0 ] || exit 1
