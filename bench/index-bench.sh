#!/usr/bin/env bash
# Index benchmark: the update pass on an installation that is already up to date, with and without
# the index of verified files, on two data sets under /tmp (removed afterwards):
#   big   — 1 GiB in 2,000 files (log-uniform sizes, 512 bytes to 16 MiB)
#   small — 10,000 files of 256 bytes to 64 KiB
# For each, in the same run: the first pass (no index: its check phase hashes every file) cold and
# warm, the second pass on the unchanged folder warm and cold (page cache dropped before each run:
# needs root), a full check warm, and two sha256sum processes over the same files
# (find | xargs -P2) warm. Goals: second pass warm <= 0.03x the two sha256sum; cold <= 0.1x the
# first pass's check phase cold.
# Usage: bash bench/index-bench.sh   (SORVAN_BENCH_RUNS=N: best of N, default 3;
#        SORVAN_BENCH_BUILD_DIR: the build folder, default build-bench;
#        SORVAN_BENCH_QUICK=1: a tenth of the files, 64 MiB in the big set, one run)
source "$(dirname "$0")/common.sh"

runs=${SORVAN_BENCH_RUNS:-3}
((bench_quick)) && runs=1
bench_build sorvan-updater-bench sorvan-manifest
bench=$(bench_program sorvan-updater-bench)
tool=$(bench_program sorvan-manifest)

[ -w /proc/sys/vm/drop_caches ] || { echo "dropping the page cache needs root" >&2; exit 1; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

work=$(mktemp -d /tmp/sorvan-index-bench.XXXXXX)
chmod 755 "$work" # nginx's workers run as an unprivileged user
trap 'bench_stop; rm -rf "$work"' EXIT

echo "== Machine"
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
if grep -q -m1 -o sha_ni /proc/cpuinfo; then echo "CPU SHA extensions: yes (sha_ni)"; else echo "CPU SHA extensions: no"; fi
echo "disk under /tmp: $(df --output=source /tmp | tail -n1)"

echo "== Data"
python3 - "$work" <<'EOF'
import os, random, sys
work = sys.argv[1]
rng = random.Random(20261216)
block = os.urandom(64 << 20)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        off = rng.randrange(0, 1 << 20)
        while size > 0:
            n = min(size, len(block) - off)
            f.write(block[off:off + n])
            size -= n
            off = 0
def tree(name, count, lo, hi, total=None):
    weights = [2 ** rng.uniform(lo, hi) for _ in range(count)]
    scale = total / sum(weights) if total else 1
    sizes = [max(1, int(w * scale)) for w in weights]
    if total:
        sizes[-1] += total - sum(sizes)
    for i, size in enumerate(sizes):
        write(os.path.join(work, name, "d%02d" % (i % 37), "s%d" % (i % 5), "file%05d.pak" % i), size)
    print("%s: %d files, %d bytes (smallest %d, largest %d)" % (name, count, sum(sizes), min(sizes), max(sizes)))
quick = os.environ.get("SORVAN_BENCH_QUICK") == "1"
tree("big", 200 if quick else 2000, 9, 24, (64 << 20) if quick else (1 << 30))
tree("small", 1000 if quick else 10000, 8, 16)
EOF
# Old enough that no file is in the index's racy window.
find "$work/big" "$work/small" -type f -exec touch -d '1 hour ago' {} +
sleep 0.1

port=$(bench_port)
for set in big small; do
  mkdir -p "$work/manifests/$set"
  "$tool" "$work/$set" --version bench --output "$work/manifests/$set/manifest.json" >/dev/null
done
bench_nginx "$work/nginx" "$port" <<EOF
    access_log off;
    gzip on;
    gzip_types application/json;
    server {
        listen 127.0.0.1:$port;
        location /big/ { alias $work/manifests/big/; }
        location /small/ { alias $work/manifests/small/; }
    }
EOF

# Best wall time of $runs runs in seconds; `before_each` runs before each (not timed). The
# command's standard error goes to $work/last.err.
best() {
  local best_ns= s e
  for _ in $(seq "$runs"); do
    [ -n "${before_each:-}" ] && eval "$before_each"
    s=$(date +%s%N)
    "$@" >"$work/last.out" 2>"$work/last.err"
    e=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((e - s)) -lt "$best_ns" ]; then best_ns=$((e - s)); fi
  done
  python3 -c "print('%.3f' % ($best_ns / 1e9))"
}
ratio() { python3 -c "print('%.3f' % ($1 / $2))"; }
facts() { grep '^listed' "$work/last.err"; }
# The last run's manifest fetch and check phase, in seconds: "manifest_seconds X check_seconds Y".
phases() { grep '^manifest_seconds' "$work/last.err"; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }
current() { grep -q "최신 버전입니다." "$work/last.err" || { echo "the pass did not find the tree current:"; cat "$work/last.err"; exit 1; }; }

declare -A result check_warm manifest_warm floor
for set in big small; do
  tree=$work/$set
  url=http://127.0.0.1:$port/$set
  echo "== $set"
  sums() { (cd "$tree" && find . -path ./.sorvan -prune -o -type f -print0 | xargs -0 -n 100 -P 2 sha256sum >/dev/null); }

  before_each='rm -rf "$tree/.sorvan"; drop_caches'
  t_first_cold=$(best "$bench" pass "$url" "$tree"); current
  echo "first pass, no index, cold: ${t_first_cold} s ($(facts))"
  before_each='rm -rf "$tree/.sorvan"; cat $(find "$tree" -type f) >/dev/null'
  t_first_warm=$(best "$bench" pass "$url" "$tree"); current
  echo "first pass, no index, warm: ${t_first_warm} s ($(facts))"

  "$bench" pass "$url" "$tree" >/dev/null 2>&1 # the index as a first pass leaves it
  before_each=
  t_second_warm=$(best "$bench" pass "$url" "$tree"); current
  second_warm_phases=$(phases)
  echo "second pass, warm: ${t_second_warm} s ($(facts); last run: $second_warm_phases)"
  before_each='drop_caches'
  t_second_cold=$(best "$bench" pass "$url" "$tree"); current
  echo "second pass, cold: ${t_second_cold} s ($(facts); last run: $(phases))"

  before_each='cat $(find "$tree" -type f) >/dev/null'
  t_full=$(best "$bench" full-check "$url" "$tree"); current
  echo "full check, warm: ${t_full} s ($(facts))"
  t_sums=$(best sums)
  echo "two sha256sum at once (xargs -P2), warm: ${t_sums} s"
  # What any start that looks at every file pays, whatever it keeps: the manifest over HTTP, and
  # the system's facts of each file (find asks for them as the check does).
  facts_of_all() { find "$tree" -path "$tree/.sorvan" -prune -o -type f -printf '%s %T@ %C@ %i\n' >/dev/null; }
  before_each=
  t_curl=$(best curl -s --compressed -o /dev/null "$url/manifest.json")
  t_find_warm=$(best facts_of_all)
  before_each='drop_caches'
  t_find_cold=$(best facts_of_all)
  echo "references: curl of the manifest ${t_curl} s; find with every file's size, times and inode: warm ${t_find_warm} s, cold ${t_find_cold} s"
  unset before_each

  result[$set]="$t_first_cold $t_first_warm $t_second_warm $t_second_cold $t_full $t_sums"
  floor[$set]="$t_curl $t_find_warm $t_find_cold"
  check_warm[$set]=$(field check_seconds <<<"$second_warm_phases")
  manifest_warm[$set]=$(field manifest_seconds <<<"$second_warm_phases")
done

echo "== Summary (seconds; best of $runs)"
printf '%-6s %10s %10s %10s %10s %10s %10s %14s %14s\n' set first-cold first-warm second-warm second-cold full-check sha256sum-P2 "warm/sha256sum" "cold/first-cold"
for set in big small; do
  read -r fc fw sw sc fu su <<<"${result[$set]}"
  printf '%-6s %10s %10s %10s %10s %10s %10s %14s %14s\n' "$set" "$fc" "$fw" "$sw" "$sc" "$fu" "$su" \
    "$(ratio "$sw" "$su") (<=0.03)" "$(ratio "$sc" "$fc") (<=0.1)"
done
# Of a warm second pass, what the index saves from is the check phase; the rest is the program's
# start and the manifest's fetch and decoding, which every start pays whatever the index holds.
echo "second pass, warm, by part (last run, seconds):"
for set in big small; do
  read -r _ _ _ _ _ su <<<"${result[$set]}"
  read -r cu fw_ fc_ <<<"${floor[$set]}"
  read -r fc _ _ _ _ _ <<<"${result[$set]}"
  echo "  $set: manifest fetched and decoded ${manifest_warm[$set]}, check phase ${check_warm[$set]}" \
    "($(ratio "${check_warm[$set]}" "$su")x the two sha256sum)"
  echo "  $set, references: curl of the manifest $(ratio "$cu" "$su")x the two sha256sum;" \
    "find with every file's facts warm $(ratio "$fw_" "$su")x the two sha256sum, cold $(ratio "$fc_" "$fc")x the first pass cold"
done
