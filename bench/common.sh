# What the benchmarks share, sourced first by each: strict mode, the build they run (one folder for
# all of them, each program found by name in the build's own list), the quick mode, free ports, and
# nginx on loopback with the configuration head every benchmark needs.
set -euo pipefail
bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$bench_repo/scripts/programs.sh"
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

bench_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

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
    cat <<EOF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    types { application/json json; }
    default_type application/octet-stream;
EOF
    cat
    echo "}"
  } >"$dir/nginx.conf"
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
  bench_pids+=($!)
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nginx did not start on port $port:" >&2
  cat "$dir/error.log" >&2
  return 1
}

bench_nginx_version() { nginx -v 2>&1 | sed 's/.*\///'; }
