#!/usr/bin/env bash
# Network benchmark: the start sequence's requests (server information, manifest, every stale
# file: `sorvan-updater-bench start`, a first install into an empty folder) over a link with a
# one-way delay, beside curl fetching the same addresses in the same order
#  - in one process, one after another (`curl -K`, one connection kept),
#  - in one process, four at a time (`curl -K --parallel --parallel-max 4`), and
#  - started once per address (a new connection each).
# The link is sorvan-delay-relay (bench/delay_relay.cpp) in front of nginx on loopback. Cases:
#  (a) 300 files of 4 KB;  (b) 2,000 files, 256 MiB in mixed sizes;  (c) one 256 MiB file under
#  nginx's limit_rate; (r) resume: a 200 MiB file under limit_rate, the pass killed (-9) once 90 %
#  of it has arrived, then a pass that completes it; the bytes it fetched, from nginx's log.
#  nginx logs $connection and $body_bytes_sent for every request: the connections and bytes of
#  each run are counted from it. Times are the best of N runs, the three programs taking turns; the ratios
#  are also given as the median of the per-round ratios, which a loaded machine disturbs less.
# Usage: bash bench/net-bench.sh
#   SORVAN_NET_DELAY_MS (one way, default 25), SORVAN_BENCH_RUNS (default 2), SORVAN_NET_CASES
#   (default "a b c r"), SORVAN_NET_RATE (limit_rate of case c, default 12m: about 100 Mbit/s),
#   SORVAN_NET_EACH_RUNS (runs of curl once per file, default 1: slow by design), SORVAN_BENCH_QUICK=1
#   (cases a, of 60 files, and r; one run).
source "$(dirname "$0")/common.sh"

delay=${SORVAN_NET_DELAY_MS:-25}
runs=${SORVAN_BENCH_RUNS:-2}
each_runs=${SORVAN_NET_EACH_RUNS:-1}
cases=${SORVAN_NET_CASES:-a b c r}
if ((bench_quick)); then
  runs=1 cases=${SORVAN_NET_CASES:-a r}
fi
rate=${SORVAN_NET_RATE:-12m}
bench_build sorvan-updater-bench sorvan-delay-relay sorvan-manifest
bench=$(bench_program sorvan-updater-bench)
relay=$(bench_program sorvan-delay-relay)
tool=$(bench_program sorvan-manifest)

work=$(mktemp -d /tmp/sorvan-net-bench.XXXXXX)
chmod 755 "$work" # nginx's workers run as an unprivileged user
trap 'bench_stop; rm -rf "$work"' EXIT

echo "== Machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $(curl --version | head -n1 | cut -d' ' -f1-2)," \
     "nginx $(bench_nginx_version)"

echo "== Data"
python3 - "$work/srv" $cases <<'EOF'
import json, os, random, sys
root, wanted = sys.argv[1], sys.argv[2:]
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
def case(name, sizes, folders):
    if name not in wanted:
        return
    for i, size in enumerate(sizes):
        write(os.path.join(root, name, "patch", "d%02d" % (i % folders), "file%04d.pak" % i), size)
    with open(os.path.join(root, name, "server.json"), "w") as f:
        json.dump({"ip": "127.0.0.1", "port": "2000", "announcement": "bench"}, f)
    print("case %s: %d files, %d bytes" % (name, len(sizes), sum(sizes)))
case("a", [4096] * (60 if os.environ.get("SORVAN_BENCH_QUICK") == "1" else 300), 10)
# Log-uniform from 512 bytes to 16 MiB, scaled to 256 MiB in all.
weights = [2 ** rng.uniform(9, 24) for _ in range(2000)]
scale = (256 << 20) / sum(weights)
sizes = [max(1, int(w * scale)) for w in weights]
sizes[-1] += (256 << 20) - sum(sizes)
case("b", sizes, 37)
case("c", [256 << 20], 1)
case("r", [200 << 20], 1)
EOF
for c in $cases; do "$tool" "$work/srv/$c/patch" --version bench >/dev/null; done

port() { bench_port; }
nginx_port=$(port)
relay_port=$(port)
bench_nginx "$work/nginx" "$nginx_port" <<EOF
    log_format conn '\$connection \$connection_requests "\$request" \$status \$body_bytes_sent';
    access_log $work/nginx/access.log conn;
    sendfile on;
    tcp_nopush on;
    # nginx 1.22 closes a connection after 1,000 requests by default; case (b) makes 2,002.
    keepalive_requests 100000;
    gzip on;
    gzip_types application/json;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/srv;
        location /c/ { limit_rate $rate; }
        location /r/ { limit_rate 40m; }
    }
EOF
"$relay" "$relay_port" "$nginx_port" "$delay" >"$work/relay.log" &
bench_pids+=($!)
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$relay_port/a/server.json" && break
  sleep 0.1
done
echo "nginx on 127.0.0.1:$nginx_port behind $(cat "$work/relay.log")"
before=$(date +%s%N)
curl -sf -o /dev/null "http://127.0.0.1:$relay_port/a/server.json"
echo "one request on a new connection through the relay: $(( ($(date +%s%N) - before) / 1000000 )) ms (expected: 2 round trips, $((4 * delay)) ms)"

log=$work/nginx/access.log
# Connections and requests in the log since line $1.
connections() { tail -n +"$(($1 + 1))" "$log" | awk '{print $1}' | sort -u | wc -l; }
requests() { tail -n +"$(($1 + 1))" "$log" | wc -l; }
seconds() { python3 -c "print('%.2f' % ($1 / 1e9))"; }

# The addresses of a case, in the launcher's order: server information, manifest, files.
addresses() {
  local base=$1 c=$2
  echo "$base/server.json"
  echo "$base/patch/manifest.json"
  python3 -c '
import json, sys, urllib.parse
for f in json.load(open(sys.argv[1]))["files"]:
    print(sys.argv[2] + "/patch/" + urllib.parse.quote(f["path"]))' "$work/srv/$c/patch/manifest.json" "$base"
}

run_ours() { # case: seconds; the pass must end with the update done
  local c=$1 base=$2 s e
  rm -rf "$work/inst"
  mkdir -p "$work/inst"
  s=$(date +%s%N)
  "$bench" start "$base" "$work/inst" >"$work/ours.out" 2>"$work/ours.err"
  e=$(date +%s%N)
  grep -q "업데이트 완료" "$work/ours.err" || { echo "the pass did not finish:"; cat "$work/ours.err"; exit 1; }
  echo $((e - s))
}
run_keepalive() {
  local s e
  rm -rf "$work/curl"
  mkdir -p "$work/curl"
  awk -v out="$work/curl" '{printf "url = \"%s\"\noutput = \"%s/%d\"\n", $0, out, NR}' "$work/addresses" >"$work/curl.cfg"
  s=$(date +%s%N)
  curl -sS --compressed -K "$work/curl.cfg"
  e=$(date +%s%N)
  echo $((e - s))
}
run_parallel() {
  local s e
  rm -rf "$work/curl"
  mkdir -p "$work/curl"
  awk -v out="$work/curl" '{printf "url = \"%s\"\noutput = \"%s/%d\"\n", $0, out, NR}' "$work/addresses" >"$work/curl.cfg"
  s=$(date +%s%N)
  curl -sS --no-progress-meter --compressed --parallel --parallel-max 4 -K "$work/curl.cfg"
  e=$(date +%s%N)
  echo $((e - s))
}
run_each() {
  local s e i=0
  rm -rf "$work/curl"
  mkdir -p "$work/curl"
  s=$(date +%s%N)
  while read -r url; do
    i=$((i + 1))
    curl -sS --compressed -o "$work/curl/$i" "$url"
  done <"$work/addresses"
  e=$(date +%s%N)
  echo $((e - s))
}

declare -A summary
for c in $cases; do
  [ "$c" = r ] && continue
  base="http://127.0.0.1:$relay_port/$c"
  addresses "$base" "$c" >"$work/addresses"
  echo "== Case ($c): $(($(wc -l <"$work/addresses") - 2)) files, $(du -sb "$work/srv/$c/patch" | cut -f1) bytes, $delay ms each way"
  best_o= best_k= best_p= best_e= ratios=
  for r in $(seq "$runs"); do
    mark=$(wc -l <"$log")
    o=$(run_ours "$c" "$base")
    oc=$(connections "$mark") oq=$(requests "$mark")
    mark=$(wc -l <"$log")
    k=$(run_keepalive)
    kc=$(connections "$mark")
    mark=$(wc -l <"$log")
    p=$(run_parallel)
    pc=$(connections "$mark")
    line="round $r: sorvan $(seconds "$o") s ($oq requests on $oc connection(s)), curl one after another $(seconds "$k") s ($kc), curl --parallel-max 4 $(seconds "$p") s ($pc)"
    if [ "$r" -le "$each_runs" ]; then
      mark=$(wc -l <"$log")
      x=$(run_each)
      xc=$(connections "$mark")
      line="$line, curl per file $(seconds "$x") s ($xc)"
      if [ -z "$best_e" ] || [ "$x" -lt "$best_e" ]; then best_e=$x; fi
    fi
    echo "$line; sorvan / one after another $(python3 -c "print('%.3f' % ($o / $k))")"
    ratios="$ratios $(python3 -c "print($o / $k)")"
    if [ -z "$best_o" ] || [ "$o" -lt "$best_o" ]; then best_o=$o; fi
    if [ -z "$best_k" ] || [ "$k" -lt "$best_k" ]; then best_k=$k; fi
    if [ -z "$best_p" ] || [ "$p" -lt "$best_p" ]; then best_p=$p; fi
  done
  median=$(echo "$ratios" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  summary[$c]="$(seconds "$best_o") $(seconds "$best_k") $(seconds "$best_p") $(seconds "$best_e") $(python3 -c "print('%.3f %.3f %.3f' % ($best_o / $best_k, $best_o / $best_p, $best_o / $best_e))") $median $oc"
done

# (r): the pass killed once 90 % of the file is in its ".part", then a pass that completes it.
resume_line=
if [[ " $cases " == *" r "* ]]; then
  base="http://127.0.0.1:$relay_port/r"
  size=$((200 << 20))
  part="$work/inst/d00/file0000.pak.part"
  rm -rf "$work/inst"
  mkdir -p "$work/inst"
  echo "== Case (r): one file of $size bytes under limit_rate 40m, killed at 90 %"
  mark=$(wc -l <"$log")
  "$bench" start "$base" "$work/inst" >/dev/null 2>"$work/ours.err" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    have=$(stat -c %s "$part" 2>/dev/null || echo 0)
    [ "$have" -ge $((size * 9 / 10)) ] && break
    sleep 0.02
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  killed_at=$(stat -c %s "$part" 2>/dev/null || echo 0)
  sleep 1 # nginx writes the cut request's line once it notices the close
  # The file's requests: by its path, or by its digest where the manifest names objects.
  digest=$(sha256sum "$work/srv/r/patch/d00/file0000.pak" | cut -c1-64)
  first=$(tail -n +"$((mark + 1))" "$log" | awk -v d="$digest" '/file0000/ || index($0, d) { b += $NF } END { print b + 0 }')
  mark=$(wc -l <"$log")
  "$bench" start "$base" "$work/inst" >/dev/null 2>"$work/ours.err"
  grep -q "업데이트 완료" "$work/ours.err" || { echo "the completing pass did not finish:"; cat "$work/ours.err"; exit 1; }
  second=$(tail -n +"$((mark + 1))" "$log" | awk -v d="$digest" '/file0000/ || index($0, d) { b += $NF } END { print b + 0 }')
  cmp -s "$work/inst/d00/file0000.pak" "$work/srv/r/patch/d00/file0000.pak" || { echo "the completed file differs"; exit 1; }
  goal=$((size / 10 + (1 << 20)))
  resume_line="(r) killed with $killed_at bytes in the part (the server had sent $first); the next pass fetched $second bytes = $(python3 -c "print('%.2f' % (100 * $second / $size))") % of the file (goal <= $goal bytes: 10 % + 1 MiB)"
  echo "$resume_line"
fi

echo "== Summary: best of $runs (curl per file: $each_runs), $delay ms each way"
printf '%-6s %10s %10s %10s %10s %12s %12s %12s %13s %12s\n' case "sorvan s" "1-by-1 s" "par-4 s" "per-file s" "vs 1-by-1" "vs par-4" "vs per-file" "median 1-by-1" "connections"
for c in $cases; do
  [ "$c" = r ] && continue
  read -r o k p x rk rp rx m conns <<<"${summary[$c]}"
  printf '%-6s %10s %10s %10s %10s %12s %12s %12s %13s %12s\n' "($c)" "$o" "$k" "$p" "$x" "${rk}x" "${rp}x" "${rx}x" "${m}x" "$conns"
done
[ -n "$resume_line" ] && echo "$resume_line"
echo "targets: (a) <= 0.35x curl one after another; (c) <= 1.05x; (r) <= 10 % + 1 MiB; connections: those of sorvan's last run, from nginx's \$connection"
