#!/usr/bin/env bash
# Memory and time of single exchanges against a hostile server (bench/hostile_server.py): endless
# trailer lines after a chunked body (server information, manifest, download), a manifest of
# 22 million empty entries, and block maps without end (for a file listed at 2^62 bytes, and at
# 1 GiB), each beside the same exchange against an ordinary answer as the reference. Peak RSS
# from /usr/bin/time -v. Serves on a free port of 127.0.0.1; run it in a private network namespace
# where others use the machine:
#   unshare --net bash -c 'ip link set lo up && bash bench/hostile-bench.sh'
source "$(dirname "$0")/common.sh"

bench_build sorvan-hostile-bench
bench=$(bench_program sorvan-hostile-bench)

work=$(mktemp -d /tmp/sorvan-hostile-bench.XXXXXX)
trap 'bench_stop; rm -rf "$work"' EXIT

python3 bench/hostile_server.py >"$work/port" &
bench_pids+=($!)
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
read -r port bomb entries <"$work/port"
base=http://127.0.0.1:$port
echo "hostile server on port $port; the manifest bomb: $entries entries in $bomb bytes of gzip"

# One exchange: seconds, peak RSS (and its ratio to the reference exchange's) and outcome.
ref=0
run() {
  local what=$1
  shift
  /usr/bin/time -v "$bench" "$@" >"$work/out" 2>"$work/time"
  local rss secs outcome
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
  secs=$(awk '/^seconds/ {print $2}' "$work/out")
  outcome=$(sed -n 's/^seconds [0-9.]* outcome //p' "$work/out")
  case $what in *ordinary*) ref=$rss ;; esac
  printf '%-42s %7.3f s %8d KiB %5.2fx  %s\n' "$what" "$secs" "$rss" "$(awk -v a="$rss" -v b="$ref" 'BEGIN { print a / b }')" "$outcome"
}

printf '%-42s %9s %12s %6s  %s\n' exchange time "peak RSS" "vs ref" outcome
run "server information, ordinary (reference)" serverinfo "$base/ok/server.json"
run "server information, endless trailers" serverinfo "$base/trailers/server.json"
run "manifest, ordinary (reference)" manifest "$base/ok/patch"
run "manifest, endless trailers" manifest "$base/trailers/patch"
run "manifest, 22 million entries" manifest "$base/bomb/patch"
run "download 1 MiB, ordinary (reference)" download "$base/ok/file" "$work/file"
run "download, endless trailers" download "$base/trailers/file" "$work/file"
# A block map without end, for a file the installation holds an old copy of (an unsigned manifest).
mkdir -p "$work/inst"
head -c 65536 /dev/urandom >"$work/inst/big.pak"
run "pass, ordinary: nothing to do (reference)" pass "$base/ok/patch" "$work/inst"
run "pass, map of a 2^62-byte file without end" pass "$base/hugemap/patch" "$work/inst"
run "pass, map of a 1 GiB file without end" pass "$base/endlessmap/patch" "$work/inst"
