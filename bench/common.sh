# What the benchmarks share, sourced first by each: strict mode, the build they run (one folder for
# all of them, each program found by name in the build's own list), the quick mode, free ports, and
# nginx on loopback with the configuration head every benchmark needs.
set -euo pipefail
bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$bench_repo/scripts/programs.sh"
source "$bench_repo/scripts/nginx.sh"
cd "$bench_repo"
# Everything goes to 127.0.0.1 directly, whatever proxy the environment names.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

# SORVAN_BENCH_QUICK=1: small data and one run, only to show that the benchmark still runs from
# end to end (the test command's bench leg); its figures then say little.
bench_quick=${SORVAN_BENCH_QUICK:-0}

# SORVAN_BENCH_BUILD_DIR: the build folder (default build-bench). A folder that is already
# configured keeps its settings and gains the benchmark programs; a new one is a Release build
# without the tests.
bench_build_dir=${SORVAN_BENCH_BUILD_DIR:-build-bench}
bench_build() { # target...
  if [ -f "$bench_build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$bench_build_dir" -DSORVAN_BUILD_BENCH=ON >/dev/null
  else
    cmake -S . -B "$bench_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVAN_BUILD_BENCH=ON \
      -DSORVAN_BUILD_TESTS=OFF >/dev/null
  fi
  ninja -C "$bench_build_dir" -j"${SORVAN_JOBS:-2}" "$@" >/dev/null
}
bench_program() { sorvan_program "$bench_build_dir" "$1"; }

# A free port below Linux's ephemeral range (32768 and up), so no outgoing connection holds it;
# none listens there yet.
bench_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
}

# Processes a benchmark started (servers, relays): bench_stop ends them all.
bench_pids=()
bench_stop() {
  local pid
  for pid in "${bench_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  bench_pids=()
}

# bench_nginx FOLDER PORT: starts nginx in the foreground of its own folder, with the rest of its
# http block (log formats, access logs, servers listening on 127.0.0.1:PORT) read from standard
# input, and waits until PORT takes connections. Its workers run as an unprivileged user: the
# folders it serves must be readable by all.
bench_nginx() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  {
    nginx_head "$dir"
    cat
    echo "}"
  } >"$dir/nginx.conf"
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  bench_pids+=($!)
  bench_wait_port "$port" "nginx" "$dir/error.log"
}

# bench_wait_port PORT NAME LOG: waits until 127.0.0.1:PORT takes connections; else shows LOG.
bench_wait_port() {
  local port=$1 name=$2 log=$3
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "$name did not start on port $port:" >&2
  cat "$log" >&2
  return 1
}

# bench_stop_one PID: ends one process a benchmark started (a server it no longer needs, or one
# killed on purpose) and takes it out of the list.
bench_stop_one() {
  local pid=$1 kept=() p
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${bench_pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  bench_pids=("${kept[@]}")
}

# Access logs. Each server a benchmark starts logs one line per answer ending in the body bytes it
# sent (Squid, which cannot log the body alone, ends its line with "hdr:<header bytes> <total
# bytes>", and the header bytes are taken off). A mark is the number of lines so far; the sums
# read the lines after it, those whose text matches an awk regular expression when one is given.
bench_log_mark() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
bench_log_bytes() { # LOG MARK [REGEX]
  { tail -n +"$(($2 + 1))" "$1" 2>/dev/null || true; } | awk -v re="${3:-}" 're == "" || $0 ~ re {
    n = $NF + 0
    if ($(NF - 1) ~ /^hdr:/) n -= substr($(NF - 1), 5) + 0
    b += n
  } END { printf "%d\n", b }'
}
bench_log_requests() { # LOG MARK [REGEX]
  { tail -n +"$(($2 + 1))" "$1" 2>/dev/null || true; } | awk -v re="${3:-}" 're == "" || $0 ~ re { n++ } END { print n + 0 }'
}
# bench_log_quiet LOG...: waits until none of the logs has grown for 0.3 s (3 s at most): a
# server writes a request's line once it ends, a cache's fill may end after its client's.
bench_log_quiet() {
  local before now
  before=$(bench_log_size "$@")
  for _ in $(seq 10); do
    sleep 0.3
    now=$(bench_log_size "$@")
    [ "$now" = "$before" ] && return 0
    before=$now
  done
}
bench_log_size() { # LOG...: their bytes together, a missing one as empty
  local f n=0
  for f; do [ -f "$f" ] && n=$((n + $(stat -c %s "$f"))); done
  echo "$n"
}
# The line format of bench_nginx's servers that the sums read: the connection, the request, the
# status, how the cache answered (a dash on a plain server) and the body bytes.
bench_nginx_log_format='log_format bench '"'"'$connection "$request" $status $upstream_cache_status $body_bytes_sent'"'"';'

# bench_varnish FOLDER PORT BACKEND_PORT: Varnish in the foreground with the VCL read from standard
# input, its working folder (the instance name) and storage in FOLDER, listening on
# 127.0.0.1:PORT, and varnishncsa of the same instance writing FOLDER/access.log in the format of
# the other servers. Started as root it jails itself to Debian's users varnish and vcache, as
# the package's service does.
bench_varnish() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  cat >"$dir/default.vcl"
  varnishd -F -n "$dir/instance" -a "127.0.0.1:$port" -T 127.0.0.1:0 -f "$dir/default.vcl" \
    -s malloc,512m -P "$dir/varnishd.pid" >"$dir/varnishd.log" 2>&1 &
  bench_pids+=($!)
  bench_wait_port "$port" varnishd "$dir/varnishd.log" || return 1
  # %b: the body bytes sent to the client; a dash when none.
  varnishncsa -n "$dir/instance" -w "$dir/access.log" \
    -F '%{Varnish:vxid}x "%r" %s %{Varnish:handling}x %b' 2>"$dir/varnishncsa.log" &
  bench_pids+=($!)
  for _ in $(seq 100); do
    [ -f "$dir/access.log" ] && return 0
    sleep 0.05
  done
  echo "varnishncsa did not start" >&2
  return 1
}

# bench_squid FOLDER PORT: Squid in the foreground (-N) with the rest of its configuration read
# from standard input, its pid, logs and memory cache in FOLDER, listening on 127.0.0.1:PORT.
# Started as root it runs as Debian's user proxy, as the package's service does: FOLDER is its.
bench_squid() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  {
    cat <<EOF
pid_filename $dir/squid.pid
cache_log $dir/cache.log
cache_store_log none
netdb_filename none
pinger_enable off
coredump_dir $dir
cache_effective_user proxy
logformat bench %ts.%03tu "%rm %ru HTTP/%rv" %>Hs %Ss hdr:%<sh %<st
access_log stdio:$dir/access.log logformat=bench
buffered_logs off
shutdown_lifetime 0 seconds
EOF
    cat
  } >"$dir/squid.conf"
  touch "$dir/access.log"
  chown -R proxy:proxy "$dir"
  squid -N -f "$dir/squid.conf" >"$dir/squid.out" 2>&1 &
  bench_pids+=($!)
  bench_wait_port "$port" squid "$dir/cache.log"
}

# bench_manifest_takes TOOL OPTION: whether this build's manifest tool knows OPTION (its --help
# lists the options it takes); features land in the tool before the benchmarks are told.
bench_manifest_takes() { "$1" --help 2>&1 | grep -q -- "$2"; }

bench_nginx_version() { nginx -v 2>&1 | sed 's/.*\///'; }

# bench_private_network "$@": runs the calling script again inside a network namespace of its own
# (as root: unshare), with only a loopback that it may shape at will; no-op once inside.
bench_private_network() {
  if [ -z "${SORVAN_BENCH_NETNS_CHILD:-}" ]; then
    exec unshare --net env SORVAN_BENCH_NETNS_CHILD=1 bash "$bench_repo/bench/$(basename "$0")" "$@"
  fi
  ip link set lo up
}

# bench_cap PORT RATE: a box's uplink for the server on PORT: everything it sends, over all its
# connections together, held to RATE (tc's units: 100mbit, 12500kbps). nginx's limit_rate holds
# one connection only; an HTB class on the loopback's way out, matched by the source port, holds
# them all. Only inside bench_private_network.
bench_cap() {
  local port=$1 rate=$2
  if ! tc qdisc show dev lo | grep -q 'htb 1:'; then
    tc qdisc add dev lo root handle 1: htb default 0 r2q 1000
  fi
  bench_cap_class=$((${bench_cap_class:-9} + 1))
  tc class add dev lo parent 1: classid "1:$bench_cap_class" htb rate "$rate" ceil "$rate" burst 64k cburst 64k
  tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip sport "$port" 0xffff flowid "1:$bench_cap_class"
}
