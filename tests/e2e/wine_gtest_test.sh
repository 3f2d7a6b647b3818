#!/usr/bin/env bash
# scripts/wine-gtest.sh, the emulator of the Windows leg's GoogleTest executables, with stand-in
# test processes in place of Wine programs: a process that ends at start without a byte of output
# is run once more and says so, and never counts as a pass; one that printed anything, a failure
# above all, is never rerun;
# the listing of the cases reaches ctest untouched; and under ctest a start-up fault does not fail
# the run while a reported failure still does.
# Usage: wine_gtest_test.sh <source folder>
set -uo pipefail
src=$(cd "$1" && pwd)
wrapper=$src/scripts/wine-gtest.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The stand-ins are shell scripts run by "bash" in Wine's place. Each counts its starts in
# <script>.starts; "first" is true on the first start only.
standin() {
  local name=$1 body=$2
  cat >"$work/$name" <<SH
n=\$(( \$(cat "\$0.starts" 2>/dev/null || echo 0) + 1 )); echo "\$n" >"\$0.starts"
first() { [ "\$n" -eq 1 ]; }
$body
SH
}
passed='echo "Running main() from gtest_main.cc"; echo "[ RUN      ] Suite.Case"; echo "[       OK ] Suite.Case (0 ms)"; echo "[  PASSED  ] 1 test."'

standin silent-once.sh "if first; then exit 1; fi; $passed"
standin wine-error-once.sh "if first; then echo 'wine: could not load kernel32.dll, status c0000135' >&2; exit 53; fi; $passed"
standin always-silent.sh 'exit 3'
standin reports-failure.sh 'echo "Running main() from gtest_main.cc"; echo "[ RUN      ] Suite.Case"; echo "x.cpp:1: Failure"; echo "[  FAILED  ] Suite.Case (0 ms)"; exit 1'
standin crash-after-first-line.sh 'echo "Running main() from gtest_main.cc"; exit 5'
standin passes.sh "$passed"
standin silent-success.sh 'exit 0'
standin silent-success-once.sh "if first; then exit 0; fi; $passed"

# stand-in | wrapper status | starts | stderr must match (ERE; "-": no line from the wrapper)
cases=(
  "silent-once.sh        0 2 ^wine-gtest: Suite\.Case: Wine start-up fault \(status 1 after [0-9.]+ s, no output at all\); rerunning once$"
  "wine-error-once.sh    0 2 ^wine-gtest: Suite\.Case: Wine start-up fault \(status 53 after"
  "always-silent.sh      3 2 ^wine-gtest: Suite\.Case: the rerun failed too \(status 3 after"
  "reports-failure.sh    1 1 -"
  "crash-after-first-line.sh 5 1 -"
  "passes.sh             0 1 -"
  "silent-success-once.sh 0 2 ^wine-gtest: Suite\.Case: Wine start-up fault \(status 0 after"
  "silent-success.sh     1 2 ^wine-gtest: Suite\.Case: the rerun failed too \(status 0 after [0-9.]+ s, no output\)$"
)
for row in "${cases[@]}"; do
  read -r name want_status want_starts want_err <<<"$row"
  rm -f "$work"/*.starts "$work/faults"
  SORVAN_WINE=bash SORVAN_WINE_FAULT_LOG=$work/faults \
    bash "$wrapper" "$work/$name" --gtest_filter=Suite.Case --gtest_also_run_disabled_tests \
    >"$work/out" 2>"$work/err"
  status=$?
  starts=$(cat "$work/$name.starts" 2>/dev/null || echo 0)
  [ "$status" -eq "$want_status" ] || fail "$name: status $status, want $want_status"
  [ "$starts" -eq "$want_starts" ] || fail "$name: started $starts times, want $want_starts"
  if [ "$want_err" = - ]; then
    ! grep -q '^wine-gtest:' "$work/err" || fail "$name: unexpected report: $(cat "$work/err")"
    [ ! -e "$work/faults" ] || fail "$name: fault log written: $(cat "$work/faults")"
  else
    grep -Eq "$want_err" "$work/err" || fail "$name: stderr was: $(cat "$work/err")"
  fi
  # What the last start printed reaches stdout whole, and nothing else does.
  bash "$work/$name" >"$work/expected" 2>/dev/null
  cmp -s "$work/out" "$work/expected" || fail "$name: stdout was: $(cat "$work/out")"
done

# The fault log names the case and both outcomes; Wine's own complaint stays on stderr.
rm -f "$work"/*.starts "$work/faults"
SORVAN_WINE=bash SORVAN_WINE_FAULT_LOG=$work/faults bash "$wrapper" "$work/wine-error-once.sh" \
  --gtest_filter=Suite.Case >/dev/null 2>"$work/err"
grep -Eqx 'rerun passed: Suite\.Case \(first run: status 53, [0-9.]+ s\)' "$work/faults" ||
  fail "fault log after a passing rerun: $(cat "$work/faults" 2>&1)"
# The reason Wine gave follows, for the report after ctest.
grep -Fqx '  first run said: wine: could not load kernel32.dll, status c0000135' "$work/faults" ||
  fail "fault log without the first run's words: $(cat "$work/faults" 2>&1)"
grep -q '^wine: could not load kernel32.dll' "$work/err" || fail "Wine's message lost: $(cat "$work/err")"
rm -f "$work"/*.starts "$work/faults"
SORVAN_WINE=bash SORVAN_WINE_FAULT_LOG=$work/faults bash "$wrapper" "$work/always-silent.sh" \
  --gtest_filter=Suite.Case >/dev/null 2>&1
grep -Eqx 'rerun failed: Suite\.Case \(first run: status 3, [0-9.]+ s; rerun: status 3, [0-9.]+ s\)' \
  "$work/faults" || fail "fault log after a failing rerun: $(cat "$work/faults" 2>&1)"

# Listing the cases (ctest's discovery parses this stdout): passed through byte for byte, also
# after a start-up fault.
standin list-once.sh 'if first; then exit 1; fi; printf "Suite.\n  A\n  B\nOther/P.\n  C/0  # GetParam() = x\n"'
SORVAN_WINE=bash bash "$wrapper" "$work/list-once.sh" --gtest_list_tests >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "listing: status $status"
printf 'Suite.\n  A\n  B\nOther/P.\n  C/0  # GetParam() = x\n' | cmp -s - "$work/out" ||
  fail "listing: stdout was: $(cat "$work/out")"
grep -q '^wine-gtest: list-once.sh --gtest_list_tests: Wine start-up fault' "$work/err" ||
  fail "listing: stderr was: $(cat "$work/err")"

# Under ctest, as the Windows leg runs it: the start-up fault passes, the reported failure fails
# the run, and its output is shown. A test whose program leaves a process behind holding its
# output (as Wine's desktop process does) ends with the program, not with that process.
rm -f "$work"/*.starts
standin leaves-a-child.sh "sleep 60 & echo \$! >\"\$0.child\"; $passed"
mkdir -p "$work/ctest"
cat >"$work/ctest/CTestTestfile.cmake" <<CMAKE
add_test(Start.Fault bash "$wrapper" "$work/silent-once.sh" --gtest_filter=Suite.Case)
add_test(Reported.Failure bash "$wrapper" "$work/reports-failure.sh" --gtest_filter=Suite.Case)
add_test(Leaves.AChild bash "$wrapper" "$work/leaves-a-child.sh" --gtest_filter=Suite.Case)
set_tests_properties(Start.Fault Reported.Failure Leaves.AChild PROPERTIES ENVIRONMENT "SORVAN_WINE=bash")
set_tests_properties(Leaves.AChild PROPERTIES TIMEOUT 20)
CMAKE
t0=$SECONDS
ctest --test-dir "$work/ctest" --output-on-failure >"$work/ctest.out" 2>&1
status=$?
kill "$(cat "$work/leaves-a-child.sh.child")" 2>/dev/null
[ $((SECONDS - t0)) -lt 15 ] || fail "ctest waited $((SECONDS - t0)) s for a process the test left behind"
[ "$status" -ne 0 ] || fail "ctest passed a run with a reported failure"
grep -q 'tests passed, 1 tests failed out of 3' "$work/ctest.out" || fail "ctest: $(cat "$work/ctest.out")"
grep -Eq '^[[:space:]]*[0-9]+ - Reported\.Failure \(Failed\)' "$work/ctest.out" ||
  fail "ctest did not name the failing test: $(cat "$work/ctest.out")"
grep -q '^x.cpp:1: Failure' "$work/ctest.out" || fail "ctest did not show the failure: $(cat "$work/ctest.out")"
[ "$(cat "$work/reports-failure.sh.starts" 2>/dev/null)" = 1 ] || fail "ctest: the reported failure was rerun"

[ "$failures" -eq 0 ] && echo "wine-gtest: all checks passed"
exit $((failures > 0))
