#!/usr/bin/env bash
# Sets up this machine, checks the sources' layout, builds everything (warnings are errors) and
# runs every test: the Linux suite (under a private Xvfb display for the window tests), the
# sanitizer legs, the Windows leg cross-built and run under Wine, then every road the README gives
# people, walked as they walk it: the demo, the release, and each benchmark in its quick mode.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check-format.sh

build=${SORVAN_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVAN_WERROR=ON -DSORVAN_BUILD_BENCH=ON >/dev/null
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

# The README's roads: the same scripts people run, each a leg of its own and one test in the
# count. The benchmarks run quick (small data, one run) in the Linux build's folder: what is
# shown is that each still runs from end to end, not its figures. SORVAN_SKIP_ROADS=1 skips them.
road() { # name command...
  local name=$1 t0=$SECONDS result=passed
  shift
  echo "== road $name: $*" | tee -a "$log"
  "$@" 2>&1 | tee -a "$log" || { result=failed; failed_legs+=("$name"); }
  echo "road $name: $result ($((SECONDS - t0)) s)" | tee -a "$log"
}
if [ "${SORVAN_SKIP_ROADS:-0}" != 1 ]; then
  road demo bash tests/e2e/demo_road.sh
  road release bash tests/e2e/release_test.sh --in-place
  export SORVAN_BENCH_QUICK=1 SORVAN_BENCH_BUILD_DIR=$build
  launcher=$(source scripts/programs.sh && sorvan_program "$build" sorvan-launcher)
  road bench-updater bash bench/updater-bench.sh
  road bench-index bash bench/index-bench.sh
  road bench-net bash bench/net-bench.sh
  road bench-delta bash bench/delta-bench.sh
  road bench-cache bash bench/cache-bench.sh
  road bench-patchday bash bench/patchday-bench.sh
  road bench-hostile unshare --net bash -c 'ip link set lo up && bash bench/hostile-bench.sh'
  road bench-window bash bench/window-bench.sh
  road bench-look bash bench/look-compare.sh "$launcher" "$launcher" "$build/look"
  unset SORVAN_BENCH_QUICK SORVAN_BENCH_BUILD_DIR
fi

# One closing line over every ctest run (Linux, the sanitizer legs, and the Windows leg's console
# and window parts) and every road.
awk -v legs="${failed_legs[*]}" '/tests passed, [0-9]+ tests failed out of/ { total += $NF; failed += $(NF-5) }
     /^road [a-z-]+: (passed|failed) / { total += 1; if ($3 == "failed") failed += 1 }
     END { printf "total: %d passed, %d failed%s\n", total - failed, failed,
                  legs == "" ? "" : "; failed legs: " legs }' "$log"
[ "${#failed_legs[@]}" -eq 0 ] || exit 1
