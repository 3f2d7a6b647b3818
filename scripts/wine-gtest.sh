#!/usr/bin/env bash
# Runs a GoogleTest executable of the Windows build under Wine: the emulator through which ctest
# starts every test case and lists the cases of each executable (tests/CMakeLists.txt).
#
# Each case is a Wine process of its own, about 490 starts a run, and now and then Wine loses one
# of them before the program runs: the process ends after a few hundredths of a second without
# having written a byte. Such a process never reached the test: gtest_main prints its first line
# before any test code runs, also when it only lists the cases. It is run once more, and the
# wrapper says so on stderr and, when SORVAN_WINE_FAULT_LOG names a file, in a line appended to
# it, followed by what the lost process wrote on stderr. A process that wrote anything on its standard output is never run again: a failure a test
# reports, or a crash after its first line, stays a failure. A status of 0 without output is no
# pass either: nothing ran.
#
# Usage: wine-gtest.sh <program.exe> [arguments...]. Exits with the status of the last run, or 1
# when that run too printed nothing.
# SORVAN_WINE: the Wine program to run (default: wine).
set -uo pipefail

wine=${SORVAN_WINE:-wine}
what=${1##*/}
for arg in "${@:2}"; do
  case $arg in
    --gtest_filter=*) what=${arg#--gtest_filter=} ;;
    --gtest_list_tests) what="$what --gtest_list_tests" ;;
  esac
done

say() { printf 'wine-gtest: %s\n' "$*" >&2; }
note() { [ -z "${SORVAN_WINE_FAULT_LOG:-}" ] || printf '%s\n' "$*" >>"$SORVAN_WINE_FAULT_LOG"; }

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# Both output streams go to files and are copied out when the process has ended (its standard
# output first), never through ctest's pipes: a Wine background process that a test starts (the
# desktop process explorer.exe, Wine's services after a new server) inherits them, and ctest
# waits for every writer of a pipe to be gone, so the test would last as long as that process.
run() {
  local t0=$EPOCHREALTIME
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  elapsed=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  cat "$out"
  cat "$err" >&2
}

run "$@"
if [ ! -s "$out" ]; then
  say "$what: Wine start-up fault (status $status after $elapsed s, no output at all); rerunning once"
  first="status $status, $elapsed s"
  first_err=$(head -c 4000 "$err")
  run "$@"
  if [ "$status" -eq 0 ] && [ -s "$out" ]; then
    note "rerun passed: $what (first run: $first)"
  else
    say "$what: the rerun failed too (status $status after $elapsed s$([ -s "$out" ] || echo ", no output"))"
    note "rerun failed: $what (first run: $first; rerun: status $status, $elapsed s)"
    [ -s "$out" ] || [ "$status" -ne 0 ] || status=1
  fi
  # What Wine wrote as it lost the first run (its errors are on in the Windows leg): the reason.
  [ -z "$first_err" ] || note "$(sed 's/^/  first run said: /' <<<"$first_err")"
fi
exit "$status"
