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

# Wine keeps its prefix inside the build folder; no Mono or Gecko prompts. Of Wine's messages only
# its errors: a process Wine loses at start then says why in its test's output and the fault log
# (a new process that dies before it is under way is, to its parent, CreateProcess's "Internal
# error"); its diagnostics about missing optional parts (winediag) are left out, and so is the
# NTLM package's word that it has no helper (every program that loads the security DLLs for TLS
# says it at start; nothing here authenticates by NTLM).
export WINEPREFIX="$repo/$build/wineprefix"
export WINEDEBUG=-all,err+all,err-winediag,err-ntlm
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

# One Wine server for the whole ctest run, started here and stopped at the end (or after 900 s
# without a program, should this script be killed before it stops it). Left to itself, a server
# stops the moment its last program has ended (Debian's wineserver wrapper passes -p0): between
# two tests it shut down, the next test started a new one while the old one was still going
# (some ninety servers in one console run), and each new server booted the prefix and its
# services from inside a test, which then waited for them. That is how a run on a new machine,
# or ctest started by hand, ran, the two places where test processes were seen to end at start
# without a word. The server needs its prefix folder to exist: on a new machine "wineserver -p"
# failed for want of it, unseen.
start_wine() {
  stop_wine
  mkdir -p "$WINEPREFIX"
  if ! wineserver -p900 </dev/null >/dev/null 2>"$WINEPREFIX.server.log"; then
    say "the Wine server did not start: $(cat "$WINEPREFIX.server.log")"
    return 1
  fi
  rm -f "$WINEPREFIX.server.log"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "creating the Wine prefix"
    wineboot -i </dev/null >/dev/null 2>&1 || true
  fi
  # Wine's background services inherit the output of whoever starts them first: here, not a test.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
stop_wine() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }

# The emulator of the GoogleTest executables (scripts/wine-gtest.sh) reruns, once, a process that
# Wine lost before it printed anything, and notes it here; each part lists them after ctest.
export SORVAN_WINE_FAULT_LOG="$repo/$build/wine-faults.log"
report_faults() {
  [ -s "$SORVAN_WINE_FAULT_LOG" ] || return 0
  say "$1: $(grep -c '^rerun' "$SORVAN_WINE_FAULT_LOG") Wine process(es) ended at start without output and ran once more:"
  sed 's/^/[test-windows]   /' "$SORVAN_WINE_FAULT_LOG" >&2
}

ctest_args=(--test-dir "$build" --output-on-failure -j"$jobs" --timeout 600)
# shellcheck disable=SC2206
extra=(${SORVAN_CTEST_ARGS:-})

# Inside the private X server (see below): the window tests only.
if [ "${1:-}" = "--window-tests" ]; then
  trap stop_wine EXIT
  start_wine
  : >"$SORVAN_WINE_FAULT_LOG"
  rc=0
  ctest "${ctest_args[@]}" -L gui "${extra[@]}" || rc=$?
  report_faults "window tests"
  exit "$rc"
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
failed=()

say "console tests under Wine (no display)"
: >"$SORVAN_WINE_FAULT_LOG"
(
  unset DISPLAY WAYLAND_DISPLAY
  start_wine || exit
  ctest "${ctest_args[@]}" -LE gui "${extra[@]}"
) || failed+=("console tests")
report_faults "console tests"
stop_wine

# The window tests need X. Wine's desktop process must be born with the display, so the Wine
# server starts afresh inside the private X server.
if ctest --test-dir "$build" -N -L gui "${extra[@]}" 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
  say "window tests under Wine and Xvfb"
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash "$0" --window-tests || failed+=("window tests")
fi

say "setup ${t_setup} s, build ${t_build} s, tests $((SECONDS - t0 - t_setup - t_build)) s"
if [ "${#failed[@]}" -gt 0 ]; then
  say "failed: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')"
  exit 1
fi
