#!/usr/bin/env bash
# Checks that our C and C++ sources are laid out as .clang-format says, with clang-format 14
# (another version may lay out the same code differently). Lists every file that differs and
# exits non-zero; `clang-format-14 -i FILE` rewrites one. Only files that git knows are checked,
# so build folders and generated sources never count.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$(dirname "$0")/.."

formatter=clang-format-14
command -v "$formatter" >/dev/null || formatter=clang-format
version=$("$formatter" --version 2>/dev/null) || version=
if [[ $version != *" version 14."* ]]; then
  echo "check-format: clang-format 14 is needed (bash scripts/setup.sh installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- src tools tests bench fuzz demo | grep -E '\.(c|cc|cpp|h|hpp)$')
# One run over every file; each difference is reported as "FILE:LINE:COL: error: ...".
rc=0
report=$("$formatter" --dry-run -Werror --style=file "${files[@]}" 2>&1) || rc=$?
mapfile -t differ < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)

if ((rc != 0 && ${#differ[@]} == 0)); then
  printf '%s\n' "$report" >&2
  echo "check-format: $formatter failed (status $rc)" >&2
  exit 1
fi
if ((${#differ[@]})); then
  echo "check-format: ${#differ[@]} of ${#files[@]} files are not laid out as .clang-format says:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "check-format: see the changes with: $formatter --dry-run FILE; rewrite with: $formatter -i FILE" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files laid out as .clang-format says"
