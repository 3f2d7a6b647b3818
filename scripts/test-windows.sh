#!/usr/bin/env bash
# The Windows leg: cross-builds the launcher and the whole test suite for Windows x86-64 with
# MinGW-w64 and runs the suite under Wine: console tests with no X display, window tests (label
# "gui") inside a private Xvfb server. Prints ctest's summary; exits non-zero on any failure.
#
# Environment: SORVAN_WIN_BUILD_DIR (default build-win), SORVAN_JOBS (default 2),
# SORVAN_CTEST_ARGS (extra ctest arguments, e.g. "-R platform").
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${SORVAN_WIN_BUILD_DIR:-build-win}
jobs=${SORVAN_JOBS:-2}
say() { printf '[test-windows] %s\n' "$*" >&2; }

# Wine keeps its prefix inside the build folder; no Mono or Gecko prompts, no debug chatter.
export WINEPREFIX="$repo/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# Wine's background processes inherit the output pipe of whoever starts them first; started here,
# before ctest, they do not hold up every test for seconds.
start_wine() {
  wineserver -p 900 </dev/null >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix"
    wineboot -i </dev/null >/dev/null 2>&1 || true
  fi
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
stop_wine() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }

ctest_args=(--test-dir "$build" --output-on-failure -j"$jobs" --timeout 600)
# shellcheck disable=SC2206
extra=(${SORVAN_CTEST_ARGS:-})

# Inside the private X server (see below): the window tests only.
if [ "${1:-}" = "--window-tests" ]; then
  trap stop_wine EXIT
  start_wine
  ctest "${ctest_args[@]}" -L gui "${extra[@]}"
  exit
fi

t0=$SECONDS
prefix=$(bash scripts/setup-windows.sh | tail -n1)
t_setup=$((SECONDS - t0))

# A build folder configured against another dependency prefix starts afresh: its cached package
# locations point into that prefix.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "SORVAN_MINGW_PREFIX:[A-Z]*=$prefix" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
say "configuring $build"
# Release: debug information makes the static MinGW links several times slower.
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
  -DSORVAN_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
say "building"
ninja -C "$build" -j"$jobs"
t_build=$((SECONDS - t0 - t_setup))

trap stop_wine EXIT
rc=0

say "console tests under Wine (no display)"
(
  unset DISPLAY WAYLAND_DISPLAY
  start_wine
  ctest "${ctest_args[@]}" -LE gui "${extra[@]}"
) || rc=$?
stop_wine

# The window tests need X. Wine's desktop process must be born with the display, so the Wine
# server starts afresh inside the private X server.
if ctest --test-dir "$build" -N -L gui "${extra[@]}" 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  say "window tests under Wine and Xvfb"
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" --window-tests || rc=$?
fi

say "setup ${t_setup} s, build ${t_build} s, tests $((SECONDS - t0 - t_setup - t_build)) s"
exit "$rc"
