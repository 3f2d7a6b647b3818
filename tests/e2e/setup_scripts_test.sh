#!/usr/bin/env bash
# The set-up scripts on a machine that lacks packages: the package check must report what is
# missing and carry on (dry run: nothing is installed), and any failing step must say where.
# Usage: setup_scripts_test.sh <source folder>
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Each setup script, copied with a package that no Debian archive has added to its list.
fake=sorvan-no-such-package-for-tests
mkdir -p "$work/scripts"
cp "$src"/scripts/*.sh "$work/scripts/"
for script in setup.sh setup-windows.sh; do
  sed -i "s/^packages=(/packages=($fake /" "$work/scripts/$script"
  grep -q "^packages=($fake " "$work/scripts/$script" || { fail "$script: no package list found"; continue; }
  out=$(SORVAN_SETUP_DRY_RUN=1 bash "$work/scripts/$script" 2>"$work/err")
  rc=$?
  [ "$rc" -eq 0 ] || fail "$script: dry run ended with status $rc: $(cat "$work/err")"
  grep -Eq "^would install: (.* )?$fake( |$)" <<<"$out" ||
    fail "$script: missing package not reported; stdout: $out; stderr: $(cat "$work/err")"
done

# A failing command names its script, its line and itself.
cat >"$work/scripts/failing.sh" <<'SH'
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
echo before
sh -c 'exit 3'
echo after
SH
out=$(bash "$work/scripts/failing.sh" 2>"$work/err")
rc=$?
[ "$rc" -eq 3 ] || fail "failing script: status $rc, want 3"
[ "$out" = before ] || fail "failing script went on after the failure: $out"
grep -qx "failing.sh: line 3: command failed (status 3): sh -c 'exit 3'" "$work/err" ||
  fail "failing script: report was: $(cat "$work/err")"

# A failure inside a function of a sourced file names that file.
cat >"$work/scripts/lib-failing.sh" <<'SH'
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sorvan_install_packages() { false; }
sorvan_install_packages x
SH
bash "$work/scripts/lib-failing.sh" 2>"$work/err"
grep -q "^lib-failing.sh: line 2: command failed (status 1): false$" "$work/err" ||
  fail "function failure: report was: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "setup scripts: all checks passed"
exit $((failures > 0))
