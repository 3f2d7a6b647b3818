# Sourced by the end-to-end scripts: their children (launchers, servers, relays) stopped for sure.

running() { # pid: alive and not yet a zombie
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

stop() { # pid: ask, then insist; bounded, and reaped
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq 30); do
    running "$1" || break
    sleep 0.1
  done
  if running "$1"; then kill -9 "$1" 2>/dev/null || true; fi
  wait "$1" 2>/dev/null || true
}
