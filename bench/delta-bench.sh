#!/usr/bin/env bash
# Delta benchmark: the update pass on a big file that changed, built from the player's old copy
# and its block map, against fetching the whole file with curl in the same run, both from nginx
# under limit_rate (a line of SORVAN_DELTA_RATE bytes a second). Bytes on the wire are summed
# from nginx's $body_bytes_sent of each run (manifest, map and ranges included). Cases:
#   scattered  256 MiB, 40 regions of 64 KiB rewritten (1 %) and 1 MiB inserted in the middle
#   appended   256 MiB, 1 MiB appended
#   replaced   256 MiB replaced by unrelated bytes (the pass gives the delta up: no block found)
#   big        1 GiB, 160 regions of 64 KiB rewritten (1 %)
# Then the block size: the scattered case's map size and bytes fetched for several block sizes;
# and the scan's own speed (MiB/s of the old copy) beside sha256sum over the same file.
# Usage: bash bench/delta-bench.sh   (SORVAN_DELTA_CASES, default "scattered appended replaced big";
#        SORVAN_DELTA_RATE, default 25m; SORVAN_DELTA_BLOCKS, default "1024 2048 4096 8192 16384";
#        SORVAN_BENCH_QUICK=1: the scattered case at 200m with 4096-byte blocks only)
source "$(dirname "$0")/common.sh"

if ((bench_quick)); then
  cases=${SORVAN_DELTA_CASES:-scattered} rate=${SORVAN_DELTA_RATE:-200m} blocks=${SORVAN_DELTA_BLOCKS:-4096}
else
  cases=${SORVAN_DELTA_CASES:-scattered appended replaced big}
  rate=${SORVAN_DELTA_RATE:-25m}
  blocks=${SORVAN_DELTA_BLOCKS:-1024 2048 4096 8192 16384}
fi
bench_build sorvan-updater-bench sorvan-manifest
bench=$(bench_program sorvan-updater-bench)
tool=$(bench_program sorvan-manifest)

work=$(mktemp -d /tmp/sorvan-delta-bench.XXXXXX)
chmod 755 "$work"
trap 'bench_stop; rm -rf "$work"' EXIT

echo "== Machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); nginx $(bench_nginx_version), limit_rate $rate"

# old and new copies of each case: $work/data/<case>/{old,new}
python3 - "$work/data" $cases <<'PY'
import os, random, sys
root, cases = sys.argv[1], sys.argv[2:]
rng = random.Random(20261216)
def rnd(n): return b"".join(rng.randbytes(min(1 << 24, n - i)) for i in range(0, n, 1 << 24))
def rewrite(data, regions, size):
    data = bytearray(data)
    for _ in range(regions):
        at = rng.randrange(0, len(data) - size)
        data[at:at + size] = rnd(size)
    return data
for c in cases:
    os.makedirs(os.path.join(root, c), exist_ok=True)
    size = (1 << 30) if c == "big" else (256 << 20)
    old = rnd(size)
    if c == "scattered":
        new = rewrite(old, 40, 64 << 10)
        mid = len(new) // 2
        new[mid:mid] = rnd(1 << 20)
    elif c == "appended":
        new = old + rnd(1 << 20)
    elif c == "replaced":
        new = rnd(size)
    else:
        new = rewrite(old, 160, 64 << 10)
    open(os.path.join(root, c, "old"), "wb").write(old)
    open(os.path.join(root, c, "new"), "wb").write(bytes(new))
    print("case %s: old %d bytes, new %d bytes" % (c, len(old), len(new)))
PY

port=$(bench_port)
mkdir -p "$work/srv"
bench_nginx "$work/nginx" "$port" <<EOF
    log_format bytes '\$connection "\$request" \$status \$body_bytes_sent';
    access_log $work/nginx/access.log bytes;
    sendfile on;
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port;
        root $work/srv;
        limit_rate $rate;
    }
EOF
log=$work/nginx/access.log
bytes_since() { tail -n +"$(($1 + 1))" "$log" | awk '{ b += $NF } END { print b + 0 }'; }
requests_since() { tail -n +"$(($1 + 1))" "$log" | wc -l; }
ms() { echo $(( ($2 - $1) / 1000000 )); }

# publish <case> <block size> [maps-from MiB]: the new copy as the patch's one file, manifest and map
publish() {
  rm -rf "$work/srv/patch"
  mkdir -p "$work/srv/patch"
  ln "$work/data/$1/new" "$work/srv/patch/game.pak"
  "$tool" "$work/srv/patch" --version bench --block-size "$2" --maps-from "${3:-16}" >/dev/null 2>&1
}
# pass <case>: the pass over an installation holding the old copy; prints "ms bytes requests"
pass() {
  rm -rf "$work/inst"
  mkdir -p "$work/inst"
  cp "$work/data/$1/old" "$work/inst/game.pak"
  local mark s e
  mark=$(wc -l <"$log")
  s=$(date +%s%N)
  "$bench" pass "http://127.0.0.1:$port/patch" "$work/inst" >/dev/null 2>"$work/pass.err" || { cat "$work/pass.err"; exit 1; }
  e=$(date +%s%N)
  cmp -s "$work/inst/game.pak" "$work/data/$1/new" || { echo "the pass left another file"; exit 1; }
  echo "$(ms "$s" "$e") $(bytes_since "$mark") $(requests_since "$mark")"
}
curl_whole() {
  local mark s e
  mark=$(wc -l <"$log")
  s=$(date +%s%N)
  curl -sS -o "$work/curl.out" "http://127.0.0.1:$port/patch/game.pak"
  e=$(date +%s%N)
  echo "$(ms "$s" "$e") $(bytes_since "$mark")"
}

echo "== Cases (block size 4096): the pass with the map, the plain pass (no map), curl"
printf '%-10s %11s %8s %11s %10s %9s %9s %9s %10s %9s\n' case "new bytes" "map" "fetched" "% of file" \
  "pass ms" "plain ms" "curl ms" "vs plain" "vs curl"
for c in $cases; do
  publish "$c" 4096 0
  read -r plms plbytes plreq <<<"$(pass "$c")"
  publish "$c" 4096
  size=$(stat -c %s "$work/data/$c/new")
  map=$(stat -c %s "$work/srv/patch/blockmaps/"* 2>/dev/null || echo 0)
  read -r pms pbytes preq <<<"$(pass "$c")"
  read -r cms cbytes <<<"$(curl_whole)"
  printf '%-10s %11s %8s %11s %9s%% %9s %9s %9s %9sx %8sx\n' "$c" "$size" "$map" "$pbytes" \
    "$(python3 -c "print('%.2f' % (100 * $pbytes / $size))")" "$pms" "$plms" "$cms" \
    "$(python3 -c "print('%.3f' % ($pms / $plms))")" "$(python3 -c "print('%.3f' % ($pms / $cms))")"
done
echo "goals: scattered <= 3 % of the file fetched (manifest and map included); replaced <= 1.02x the plain pass"

if [[ " $cases " == *" scattered "* ]]; then
  echo "== Block size (scattered case): map against bytes fetched"
  printf '%-10s %10s %12s %12s %10s\n' "block" "map" "fetched" "% of file" "pass ms"
  size=$(stat -c %s "$work/data/scattered/new")
  for bs in $blocks; do
    publish scattered "$bs"
    map=$(stat -c %s "$work/srv/patch/blockmaps/"*)
    read -r pms pbytes preq <<<"$(pass scattered)"
    printf '%-10s %10s %12s %11s%% %10s\n' "$bs" "$map" "$pbytes" "$(python3 -c "print('%.2f' % (100 * $pbytes / $size))")" "$pms"
  done
  echo "== Scan speed (scattered case, page cache warm)"
  "$bench" scan "$work/data/scattered/new" "$work/data/scattered/old" 4096
  s=$(date +%s%N)
  sha256sum "$work/data/scattered/old" >/dev/null
  e=$(date +%s%N)
  echo "sha256sum of the old copy: $(ms "$s" "$e") ms, $(python3 -c "print('%.0f' % (256 * 1e9 / ($e - $s)))") MiB/s"
fi
if [[ " $cases " == *" replaced "* ]]; then
  echo "== Scan speed over a copy that holds nothing of the map (the worst case; a pass gives up after 8 MiB)"
  "$bench" scan "$work/data/replaced/new" "$work/data/replaced/old" 4096
fi
