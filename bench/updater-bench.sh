#!/usr/bin/env bash
# Updater benchmark, one run on one data set under /tmp (removed afterwards):
#  - the check phase of an update pass over 1 GiB in ~2,000 files (page cache warm) vs sha256sum,
#    also with the manifest signed by a throw-away minisign key and checked;
#  - a verified download of a 1 GiB file from a local nginx vs curl -o, also held to its size as
#    under a signed manifest, and the peak RSS of the download for 256 MiB and 1 GiB;
#  - sorvan-manifest over the same tree vs sha256sum.
# Usage: bash bench/updater-bench.sh   (SORVAN_BENCH_RUNS=N repeats, best of N; default 3;
#        SORVAN_BENCH_QUICK=1: a sixteenth of the bytes, one run; the labels still say 1 GiB)
source "$(dirname "$0")/common.sh"

runs=${SORVAN_BENCH_RUNS:-3}
((bench_quick)) && runs=1
bench_build sorvan-updater-bench sorvan-manifest
bench=$(bench_program sorvan-updater-bench)
tool=$(bench_program sorvan-manifest)

work=$(mktemp -d /tmp/sorvan-updater-bench.XXXXXX)
chmod 755 "$work" # nginx's workers run as an unprivileged user
trap 'bench_stop; rm -rf "$work"' EXIT

echo "== Machine"
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
if grep -q -m1 -o sha_ni /proc/cpuinfo; then echo "CPU SHA extensions: yes (sha_ni)"; else echo "CPU SHA extensions: no"; fi
# libcrypto picks its SHA-256 code at run time; masking the SHA bit (OPENSSL_ia32cap) shows
# whether it was using the extensions.
speed() { env "$@" openssl speed -evp sha256 -bytes 16384 -seconds 1 2>/dev/null | awk '/^sha256/ {print $NF}'; }
with=$(speed X=1)
without=$(speed OPENSSL_ia32cap=:~0x20000000)
echo "libcrypto SHA-256, 16 KiB blocks: ${with} with the extensions allowed, ${without} with them masked"
"$bench" digest 256 | awk '{printf "launcher sha256Hex over 256 MiB in memory: %s MiB/s\n", $4}'

echo "== Data"
tree=$work/tree
mkdir -p "$tree" "$work/big" "$work/dl"
python3 - "$tree" "$work/big" <<'EOF'
import os, random, sys
tree, big = sys.argv[1], sys.argv[2]
rng = random.Random(20240611)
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
# SORVAN_BENCH_QUICK=1: the same shapes, a sixteenth of the bytes.
quick = os.environ.get("SORVAN_BENCH_QUICK") == "1"
total, count = (64 << 20, 200) if quick else (1 << 30, 2000)
# Mixed sizes: log-uniform from 512 bytes to 16 MiB, scaled to 1 GiB in all.
weights = [2 ** rng.uniform(9, 24) for _ in range(count)]
scale = total / sum(weights)
sizes = [max(1, int(w * scale)) for w in weights]
sizes[-1] += total - sum(sizes)
for i, size in enumerate(sizes):
    write(os.path.join(tree, "d%02d" % (i % 37), "s%d" % (i % 5), "file%04d.pak" % i), size)
write(os.path.join(big, "f1g.bin"), (64 << 20) if quick else (1 << 30))
write(os.path.join(big, "f256m.bin"), (16 << 20) if quick else (256 << 20))
print("tree: %d files, %d bytes (smallest %d, largest %d)" % (count, sum(sizes), min(sizes), max(sizes)))
EOF

# Best wall time of $runs runs, in seconds; the command's output goes to $work/last.out.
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
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

sha256sum_tree() { (cd "$tree" && find . -type f ! -name 'manifest.json*' -print0 | xargs -0 sha256sum >/dev/null); }
sha256sum_tree_p2() { (cd "$tree" && find . -type f ! -name 'manifest.json*' -print0 | xargs -0 -n 100 -P 2 sha256sum >/dev/null); }

echo "== Manifest tool (sorvan-manifest) vs sha256sum, same tree, page cache warm"
cat "$tree"/*/*/* >/dev/null
t_manifest=$(best "$tool" "$tree" --version bench --output "$work/manifest.json")
t_sum=$(best sha256sum_tree)
cp "$work/manifest.json" "$tree/manifest.json"
# A throw-away key: the signed pass fetches manifest.json.minisig and checks the manifest with it.
minisign -G -W -p "$work/bench.pub" -s "$work/bench.key" >/dev/null
minisign -S -s "$work/bench.key" -m "$tree/manifest.json" >/dev/null
public_key=$(tail -n 1 "$work/bench.pub")
echo "sorvan-manifest: ${t_manifest} s; sha256sum: ${t_sum} s; sha256sum is $(ratio "$t_sum" "$t_manifest")x the tool's time"

echo "== nginx on loopback"
port=$(bench_port)
bench_nginx "$work/nginx" "$port" <<EOF
    access_log off;
    sendfile on;
    tcp_nopush on;
    gzip on;
    gzip_types application/json;
    server {
        listen 127.0.0.1:$port;
        location /patch/ { alias $tree/; }
        location /big/ { alias $work/big/; }
    }
EOF
echo "nginx $(bench_nginx_version) on 127.0.0.1:$port"

echo "== Check phase (update pass with every file current) vs sha256sum, same files"
t_check=$(best "$bench" pass "http://127.0.0.1:$port/patch" "$tree")
grep -q "최신 버전입니다." "$work/last.err" || { echo "the pass did not find the tree current:"; cat "$work/last.err"; exit 1; }
t_check_signed=$(best "$bench" pass "http://127.0.0.1:$port/patch" "$tree" "$public_key")
grep -q "최신 버전입니다." "$work/last.err" || { echo "the signed pass did not find the tree current:"; cat "$work/last.err"; exit 1; }
t_sum2=$(best sha256sum_tree)
t_sum_p2=$(best sha256sum_tree_p2)
echo "check phase: ${t_check} s (signed manifest: ${t_check_signed} s); sha256sum: ${t_sum2} s; two sha256sum at once: ${t_sum_p2} s"
echo "check phase is $(ratio "$t_sum2" "$t_check")x faster than sha256sum (target >= 1.5), $(ratio "$t_sum_p2" "$t_check")x faster than two sha256sum at once"

echo "== Download and verify vs curl -o, 1 GiB from nginx"
sha1g=$(sha256sum "$work/big/f1g.bin" | cut -d' ' -f1)
sha256m=$(sha256sum "$work/big/f256m.bin" | cut -d' ' -f1)
before_each='rm -f "$work"/dl/*; sync'
t_curl=$(best curl -sS -o "$work/dl/curl.bin" "http://127.0.0.1:$port/big/f1g.bin")
cmp -s "$work/dl/curl.bin" "$work/big/f1g.bin" || { echo "curl copy differs"; exit 1; }
t_dl=$(best "$bench" download "http://127.0.0.1:$port/big/f1g.bin" "$work/dl/f1g.bin" "$sha1g")
rss1g=$(awk '{print $4}' "$work/last.out")
cmp -s "$work/dl/f1g.bin" "$work/big/f1g.bin" || { echo "downloaded copy differs"; exit 1; }
t_dl_capped=$(best "$bench" download "http://127.0.0.1:$port/big/f1g.bin" "$work/dl/f1g.bin" "$sha1g" $((1 << 30)))
cmp -s "$work/dl/f1g.bin" "$work/big/f1g.bin" || { echo "downloaded copy (size held) differs"; exit 1; }
t_dl256=$(best "$bench" download "http://127.0.0.1:$port/big/f256m.bin" "$work/dl/f256m.bin" "$sha256m")
rss256=$(awk '{print $4}' "$work/last.out")
# CPU seconds (user + system) of one more run each: on a loaded machine the wall time follows them.
cpu() { eval "$before_each"; /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1; awk '{printf "%.2f", $1 + $2}' "$work/cpu"; }
c_curl=$(cpu curl -sS -o "$work/dl/curl.bin" "http://127.0.0.1:$port/big/f1g.bin")
c_dl=$(cpu "$bench" download "http://127.0.0.1:$port/big/f1g.bin" "$work/dl/f1g.bin" "$sha1g")
unset before_each
echo "downloadFile: ${t_dl} s (held to its size: ${t_dl_capped} s); curl -o: ${t_curl} s; ratio $(ratio "$t_dl" "$t_curl") (target <= 1.15)"
echo "CPU time: downloadFile ${c_dl} s (receive, write and SHA-256), curl -o ${c_curl} s"
echo "peak RSS of the download: 256 MiB file ${rss256} KiB, 1 GiB file ${rss1g} KiB (256 MiB took ${t_dl256} s)"

echo "== Summary"
printf '%-44s %8s %8s %7s\n' "measure" "sorvan" "other" "ratio"
printf '%-44s %8s %8s %7s\n' "check phase vs sha256sum (s, speed-up)" "$t_check" "$t_sum2" "$(ratio "$t_sum2" "$t_check")x"
printf '%-44s %8s %8s %7s\n' "  signed manifest vs sha256sum" "$t_check_signed" "$t_sum2" "$(ratio "$t_sum2" "$t_check_signed")x"
printf '%-44s %8s %8s %7s\n' "sorvan-manifest vs sha256sum (s, speed-up)" "$t_manifest" "$t_sum" "$(ratio "$t_sum" "$t_manifest")x"
printf '%-44s %8s %8s %7s\n' "1 GiB download+verify vs curl -o (s, time)" "$t_dl" "$t_curl" "$(ratio "$t_dl" "$t_curl")"
printf '%-44s %8s %8s %7s\n' "  held to its signed size vs curl -o" "$t_dl_capped" "$t_curl" "$(ratio "$t_dl_capped" "$t_curl")"
printf '%-44s %8s %8s\n' "peak RSS 256 MiB / 1 GiB download (KiB)" "$rss256" "$rss1g"
