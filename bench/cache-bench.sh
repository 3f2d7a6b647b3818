#!/usr/bin/env bash
# Cache benchmark: patch day through the HTTP caches operators put in front of the patch folder
# (Varnish, nginx proxy_cache, Squid), each started here on loopback in front of an nginx origin.
# Per cache, layout and configuration: a first player installs v1 through the cache; the
# operator replaces ~20 files under their names (two big ones changed in a few places, so their
# block maps apply) and writes the manifest again; then that player's pass, a second pass, a
# new player's pass into an empty folder, and a second player's who holds v1 (a delta from the
# cache once it holds v2). A pass is right when it says the update is done (or
# nothing to do) and the installed tree equals v2 byte for byte (sha256sum of every file); an
# installed tree that is neither v1, v2 nor empty is a partial or mixed installation. Bytes come
# from the servers' own logs: the origin nginx's $body_bytes_sent, Varnish's through varnishncsa
# of the same instance (%b), nginx proxy_cache's own $body_bytes_sent, Squid's access log (reply
# bytes less its headers). Then a delta through each cache while it is cold (an empty cache, a
# player holding v1): the bytes the origin sent for the big files, as a share of their size.
# Layouts: "objects" (the manifest tool's default where it writes content-addressed copies under
# objects/) and "legacy" (--no-objects, or a tool that has no objects at all).
# Configurations: "hour" (as operators had it: files kept an hour, only the manifest no-cache)
# and "advised" (content-addressed objects/ and blockmaps/ kept a year and immutable, the
# manifest, server.json and their signatures revalidated, and a client's "Cache-Control:
# no-cache" fetching a file anew).
# Usage: bash bench/cache-bench.sh   (SORVAN_CACHE_CACHES, default "varnish nginx squid";
#        SORVAN_CACHE_FILES small files, default 300; SORVAN_CACHE_BIG_MIB sizes of the big
#        files, default "40 24"; SORVAN_CACHE_CONFIGS, default "hour advised"; SORVAN_BENCH_QUICK=1:
#        60 small files, big files of 16 MiB, the advised configuration, the cold delta through nginx)
source "$(dirname "$0")/common.sh"

caches=${SORVAN_CACHE_CACHES:-varnish nginx squid}
if ((bench_quick)); then
  files=${SORVAN_CACHE_FILES:-60} big_mib=${SORVAN_CACHE_BIG_MIB:-16 16}
  configs=${SORVAN_CACHE_CONFIGS:-advised} cold_caches=nginx
else
  files=${SORVAN_CACHE_FILES:-300} big_mib=${SORVAN_CACHE_BIG_MIB:-40 24}
  configs=${SORVAN_CACHE_CONFIGS:-hour advised} cold_caches=$caches
fi
bench_build sorvan-updater-bench sorvan-manifest
bench=$(bench_program sorvan-updater-bench)
tool=$(bench_program sorvan-manifest)

work=$(mktemp -d /tmp/sorvan-cache-bench.XXXXXX)
chmod 755 "$work" # the servers' workers run as unprivileged users
trap 'bench_stop; rm -rf "$work"' EXIT

if bench_manifest_takes "$tool" --no-objects; then
  layouts="objects legacy"
else
  layouts="legacy"
fi

echo "== Machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); nginx $(bench_nginx_version)," \
  "$(varnishd -V 2>&1 | head -n1 | cut -d' ' -f1-2 | tr -d '(')," "$(squid -v | head -n1 | cut -d' ' -f3-4)"
[ "$layouts" = legacy ] &&
  echo "The objects layout is not available in this build (sorvan-manifest has no --no-objects): legacy layout only."

# v1 and v2 of the tree, the files that differ and their digests: $work/v1, $work/v2.
python3 - "$work" "$files" $big_mib <<'PY'
import os, random, sys
root, count, bigs = sys.argv[1], int(sys.argv[2]), [int(m) for m in sys.argv[3:]]
rng = random.Random(20240611)
def rnd(n): return b"".join(rng.randbytes(min(1 << 24, n - i)) for i in range(0, n, 1 << 24))
v1 = {}
for i in range(count):
    v1["data/d%02d/file%04d.dat" % (i % 12, i)] = rnd(int(2 ** rng.uniform(10, 19)))
v1["lin.bin"] = rnd(3 << 20)
for k, mib in enumerate(bigs):
    v1["data/big%d.pak" % k] = rnd(mib << 20)
v2 = dict(v1)
small = sorted(p for p in v1 if p.startswith("data/d"))
changed = rng.sample(small, min(len(small), 18 - len(bigs) + 2))
for p in changed:
    v2[p] = rnd(len(v1[p]) + rng.randrange(0, 4096))
for k in range(len(bigs)):
    b = bytearray(v1["data/big%d.pak" % k])
    for _ in range(6): # a few places rewritten
        at = rng.randrange(0, len(b) - (16 << 10))
        b[at:at + (16 << 10)] = rnd(16 << 10)
    v2["data/big%d.pak" % k] = bytes(b)
for name, tree in (("v1", v1), ("v2", v2)):
    for p, data in tree.items():
        os.makedirs(os.path.dirname(os.path.join(root, name, p)), exist_ok=True)
        open(os.path.join(root, name, p), "wb").write(data)
print("tree: %d files, %d bytes; v2 replaces %d of them under their names (%d bytes), %d big ones (%s MiB)"
      % (len(v1), sum(map(len, v1.values())), sum(1 for p in v1 if v1[p] != v2[p]),
         sum(len(v2[p]) for p in v1 if v1[p] != v2[p]), len(bigs), " and ".join(map(str, bigs))))
PY
for v in v1 v2; do (cd "$work/$v" && find . -type f | sed 's|^\./||' | sort | xargs sha256sum) >"$work/$v.sums"; done
cut -c67- "$work/v1.sums" >"$work/paths"
{ diff "$work/v1.sums" "$work/v2.sums" || true; } | sed -n 's/^> .\{64\}  //p' >"$work/changed"
big_paths=$(grep '^data/big' "$work/paths" | tr '\n' ' ')
big_size=0
for p in $big_paths; do big_size=$((big_size + $(stat -c %s "$work/v2/$p"))); done
# Requests for the big files: their names, their v2 objects and maps (both named by the digest).
big_regex=$(for p in $big_paths; do echo "$p"; grep " $p\$" "$work/v2.sums" | cut -c1-64; done | paste -sd'|')
docs_regex='manifest\.json|server\.json'

# state FOLDER: v2, v1, empty or mixed, from the digest of every listed file in the folder.
state() {
  (cd "$1" && xargs -d '\n' sha256sum -- <"$work/paths" 2>/dev/null || true) >"$work/state.sums"
  if cmp -s "$work/state.sums" "$work/v2.sums"; then echo v2
  elif cmp -s "$work/state.sums" "$work/v1.sums"; then echo v1
  elif ! [ -s "$work/state.sums" ]; then echo empty
  else echo mixed; fi
}

# publish v1|v2 LAYOUT: the operator's step, files copied over the same names in place, then the
# manifest written last. v1 is dated two days back, as a release that has been out a while: a
# cache that guesses freshness from Last-Modified's age (Squid) sees what it would on patch day.
publish() {
  mkdir -p "$work/srv/patch"
  if [ "$1" = v1 ]; then
    cp -R "$work/v1/." "$work/srv/patch/"
  else
    (cd "$work/v2" && xargs -d '\n' cp --parents -t "$work/srv/patch" -- <"$work/changed")
  fi
  if [ "$2" = legacy ] && [ "$layouts" != legacy ]; then
    "$tool" "$work/srv/patch" --version "$1" --no-objects >/dev/null 2>"$work/tool.err" || { cat "$work/tool.err"; exit 1; }
  else
    "$tool" "$work/srv/patch" --version "$1" >/dev/null 2>"$work/tool.err" || { cat "$work/tool.err"; exit 1; }
  fi
  if [ "$1" = v1 ]; then find "$work/srv" -exec touch -h -d '2 days ago' {} +; fi
}

# The origin, as the README tells operators to serve the patch folder, with the Cache-Control
# each configuration sends.
origin_conf() { # CONFIG PORT
  cat <<EOF
    $bench_nginx_log_format
    access_log $work/origin/access.log bench;
    server {
        listen 127.0.0.1:$2;
        root $work/srv;
        sendfile on;
        keepalive_requests 100000;
        gzip on;
        gzip_types application/json;
EOF
  if [ "$1" = hour ]; then
    cat <<'EOF'
        # Never cache a stale manifest in between; files get no Cache-Control (a cache keeps
        # them as long as it is told to).
        location = /patch/manifest.json { add_header Cache-Control "no-cache"; }
EOF
  else
    cat <<'EOF'
        # Content-addressed: a name never gets other bytes, so any cache may keep them for good.
        location /patch/objects/ { add_header Cache-Control "public, max-age=31536000, immutable"; }
        location /patch/blockmaps/ { add_header Cache-Control "public, max-age=31536000, immutable"; }
        # Documents that change under their names: a cache asks the origin every time.
        location ~ ^/(patch/manifest\.json|server\.json)(\.minisig)?$ { add_header Cache-Control "no-cache"; }
EOF
  fi
  echo "    }"
}

# The caches' configurations as operators would write them: each keeps a file an hour unless
# the origin says otherwise.
varnish_conf() { # CONFIG ORIGIN_PORT
  cat <<EOF
vcl 4.1;
backend origin { .host = "127.0.0.1"; .port = "$2"; }
EOF
  [ "$1" = advised ] && cat <<'EOF'
sub vcl_recv {
    # A launcher whose file did not match its digest asks once more with "Cache-Control:
    # no-cache": fetch that file anew from the origin and keep the new copy.
    if (req.http.Cache-Control ~ "no-cache") { set req.hash_always_miss = true; }
}
EOF
  cat <<'EOF'
sub vcl_backend_response {
    # An hour for what the origin gives no Cache-Control; its max-age and no-cache rule otherwise.
    if (!beresp.http.Cache-Control) { set beresp.ttl = 1h; }
}
EOF
}
nginx_cache_conf() { # CONFIG ORIGIN_PORT PORT
  [ "$1" = advised ] && cat <<'EOF'
    # A launcher whose file did not match its digest asks once more with "Cache-Control:
    # no-cache": that request goes to the origin, and its answer replaces the cached copy.
    map $http_cache_control $refetch { ~*no-cache 1; default ""; }
EOF
  cat <<EOF
    proxy_cache_path $work/cache/store levels=1:2 keys_zone=patch:10m max_size=4g inactive=1d use_temp_path=off;
    $bench_nginx_log_format
    access_log $work/cache/access.log bench;
    server {
        listen 127.0.0.1:$3;
        keepalive_requests 100000;
        location / {
            proxy_pass http://127.0.0.1:$2;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_cache patch;
            # An hour for what the origin gives no Cache-Control; its max-age and no-cache rule.
            proxy_cache_valid 200 1h;
            # One fetch of a file from the origin at a time; other players wait for it.
            proxy_cache_lock on;
            proxy_cache_lock_timeout 1m;
            proxy_cache_lock_age 1m;
EOF
  [ "$1" = advised ] && cat <<'EOF'
            proxy_cache_bypass $refetch;
            # A stale copy is asked about (If-None-Match) rather than fetched again.
            proxy_cache_revalidate on;
EOF
  cat <<'EOF'
        }
    }
EOF
}
squid_conf() { # CONFIG ORIGIN_PORT PORT
  cat <<EOF
http_port 127.0.0.1:$3 accel defaultsite=127.0.0.1 no-vhost
cache_peer 127.0.0.1 parent $2 0 no-query no-digest originserver name=origin
cache_peer_access origin allow all
http_access allow all
cache_mem 1024 MB
maximum_object_size_in_memory 128 MB
maximum_object_size 128 MB
# An hour for what the origin gives no max-age. A client's "Cache-Control: no-cache" already
# fetches anew (Squid's default).
refresh_pattern . 60 100% 60
EOF
  [ "$1" = advised ] && cat <<'EOF'
# A request for ranges fetches and keeps the whole file, so the next player's ranges come from
# the cache; the fetch goes on when the player hangs up.
range_offset_limit -1
quick_abort_min -1 KB
EOF
  true
}

# start_cache CACHE CONFIG ORIGIN_PORT PORT: a fresh, empty cache; sets cache_log.
start_cache() {
  rm -rf "$work/cache"
  case $1 in
    varnish) bench_varnish "$work/cache" "$4" < <(varnish_conf "$2" "$3") ;;
    nginx) bench_nginx "$work/cache" "$4" < <(nginx_cache_conf "$2" "$3" "$4") ;;
    squid) bench_squid "$work/cache" "$4" < <(squid_conf "$2" "$3" "$4") ;;
  esac
  cache_log=$work/cache/access.log
}

echo "== Configurations (the operator's lines; every server also logs, each in its folder)"
for c in $configs; do
  echo "-- $c: origin nginx"
  origin_conf "$c" PORT | grep -E 'location|add_header' | sed 's/^ *//; s/^/   /'
  for k in $caches; do
    echo "-- $c: $k"
    case $k in
      varnish) varnish_conf "$c" ORIGIN_PORT ;;
      nginx) nginx_cache_conf "$c" ORIGIN_PORT PORT | grep -v -E 'log_format|access_log' ;;
      squid) squid_conf "$c" ORIGIN_PORT PORT ;;
    esac | grep -v -E '^\s*(#|$|}|server \{|listen|location /|keepalive|proxy_pass|proxy_http|proxy_set_header|vcl 4|backend|http_port|cache_peer|http_access|sub )' |
      sed 's/^ *//; s/^/   /'
  done
done

# pass NAME FOLDER [WANTED]: one update pass through the cache, which should leave the tree WANTED
# (v2 by default); sets pass_* (its verdict, the tree, bytes) and prints a line.
pass() {
  local name=$1 dir=$2 wanted=${3:-v2} om cm status verdict st s e
  om=$(bench_log_mark "$origin_log") cm=$(bench_log_mark "$cache_log")
  s=$(date +%s%N)
  "$bench" pass "http://127.0.0.1:$cache_port/patch" "$dir" >/dev/null 2>"$work/pass.err" || true
  e=$(date +%s%N)
  bench_log_quiet "$origin_log" "$cache_log"
  status=$(head -n1 "$work/pass.err")
  st=$(state "$dir")
  if { [[ $status == *"업데이트 완료"* ]] || [[ $status == *"최신 버전입니다."* ]]; } && [ "$st" = "$wanted" ]; then
    verdict=right
  else
    verdict=wrong
  fi
  pass_verdict=$verdict pass_state=$st
  pass_origin=$(bench_log_bytes "$origin_log" "$om")
  pass_origin_files=$(bench_log_bytes "$origin_log" "$om" "/patch/")
  pass_origin_docs=$(bench_log_bytes "$origin_log" "$om" "$docs_regex")
  pass_origin_files=$((pass_origin_files - pass_origin_docs))
  pass_players=$(bench_log_bytes "$cache_log" "$cm")
  # The big files' bytes count as a delta's only when both ended as v2.
  pass_big=-
  if (cd "$dir" && grep ' data/big' "$work/v2.sums" | sha256sum -c --quiet >/dev/null 2>&1); then
    pass_big=$(bench_log_bytes "$cache_log" "$cm" "$big_regex")
  fi
  pass_origin_big=$(bench_log_bytes "$origin_log" "$om" "$big_regex")
  local err
  err=$(grep "^error: " "$work/pass.err" | head -n1 | cut -c8- | cut -c1-90 || true)
  printf '   %-11s %-5s tree %-5s origin %10s (files %10s) players %10s %6s ms  %s%s\n' "$name" "$verdict" "$st" \
    "$pass_origin" "$pass_origin_files" "$pass_players" "$(((e - s) / 1000000))" "$status" "${err:+ — $err}"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == 0) print "-"; else printf "%.3f\n", a / b }'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == 0) print "-"; else printf "%.1f\n", 100 * a / b }'; }

# The sums of one run's passes after publishing.
pass_totals() {
  [ "$pass_verdict" = right ] && right=$((right + 1))
  [ "$pass_state" = mixed ] && mixed=$((mixed + 1))
  origin=$((origin + pass_origin)) origin_files=$((origin_files + pass_origin_files)) players=$((players + pass_players))
}

# What falls short of each goal, by run.
declare -a summary cold
goal_first= goal_warm= goal_delta= goal_cold= goal_mixed=
for layout in $layouts; do
  for config in $configs; do
    for cache in $caches; do
      rm -rf "$work/srv" "$work/inst-a" "$work/inst-b" "$work/inst-c"
      mkdir -p "$work/srv" "$work/inst-a" "$work/inst-b"
      printf '{"ip": "127.0.0.1", "port": "2000", "announcement": "bench"}\n' >"$work/srv/server.json"
      publish v1 "$layout"
      origin_port=$(bench_port) cache_port=$(bench_port)
      bench_nginx "$work/origin" "$origin_port" < <(origin_conf "$config" "$origin_port")
      origin_log=$work/origin/access.log
      start_cache "$cache" "$config" "$origin_port" "$cache_port"
      echo "== $cache, $layout layout, $config configuration"
      pass "install v1" "$work/inst-a" v1
      [ "$pass_state" = v1 ] || { echo "the first player's v1 install did not end with v1:"; cat "$work/pass.err"; exit 1; }
      publish v2 "$layout"
      right=0 mixed=0 origin=0 origin_files=0 players=0 warm_origin_files=0
      pass "update" "$work/inst-a"
      first=$pass_verdict delta=$pass_big
      pass_totals
      pass "again" "$work/inst-a"
      pass_totals
      warm_origin_files=$((warm_origin_files + pass_origin_files))
      pass "new player" "$work/inst-b"
      pass_totals
      warm_origin_files=$((warm_origin_files + pass_origin_files))
      # A second player who holds v1, once the cache holds v2: the delta most players get.
      cp -a "$work/v1" "$work/inst-c"
      pass "second delta" "$work/inst-c"
      delta2=$pass_big
      pass_totals
      warm_origin_files=$((warm_origin_files + pass_origin_files))
      bench_stop
      rm -rf "$work/origin"
      if [ "$first" != right ] && { [ "$layout" = objects ] || [ "$config" = advised ]; }; then
        goal_first+=" $cache/$layout/$config"
      fi
      [ "$layout" = objects ] && [ "$warm_origin_files" -gt 0 ] && goal_warm+=" $cache/$config"
      if [ "$cache" != squid ] && [ "$config" = advised ] && { [ "$delta2" = - ] || ((delta2 * 100 > big_size * 5)); }; then
        goal_delta+=" $cache/$layout/$config"
      fi
      [ "$layout" = legacy ] && [ "$mixed" -gt 0 ] && goal_mixed+=" $cache/$config"
      summary+=("$(printf '%-8s %-8s %-8s %5s %6s %6s %12s %12s %7s %12s %8s %8s' "$cache" "$layout" "$config" \
        "$right/4" "$first" "$mixed" "$origin_files" "$players" "$(ratio "$origin" "$players")" "$warm_origin_files" \
        "$(pct "$delta" "$big_size")" "$(pct "$delta2" "$big_size")")")
    done
  done
done

# A delta through a cold cache: an empty cache, a player who holds v1, v2 published.
for layout in $layouts; do
  for cache in $cold_caches; do
    rm -rf "$work/srv" "$work/inst-a"
    mkdir -p "$work/srv"
    publish v1 "$layout"
    publish v2 "$layout"
    cp -a "$work/v1" "$work/inst-a"
    origin_port=$(bench_port) cache_port=$(bench_port)
    bench_nginx "$work/origin" "$origin_port" < <(origin_conf advised "$origin_port")
    origin_log=$work/origin/access.log
    start_cache "$cache" advised "$origin_port" "$cache_port"
    echo "== $cache, $layout layout, advised configuration, cold cache: a player who holds v1"
    pass "update" "$work/inst-a"
    bench_stop
    rm -rf "$work/origin"
    if [ "$cache" = nginx ] && { [ "$pass_big" = - ] || ((pass_origin_big * 100 > big_size * 105)); }; then
      goal_cold+=" $layout"
    fi
    cold+=("$(printf '%-8s %-8s %6s %14s %10s %12s %10s' "$cache" "$layout" "$pass_verdict" "$pass_origin_big" \
      "$(ratio "$pass_origin_big" "$big_size")" "$pass_big" "$(pct "$pass_big" "$big_size")")")
  done
done

echo "== Summary: passes after publishing (update, again, new player, a second player holding v1); bytes from the servers' logs"
echo "   right: said done and the tree equals v2; first: the first pass after publishing; mixed: trees neither v1, v2 nor empty"
echo "   origin files: file bytes the origin sent (documents left out); players: bytes the cache sent;"
echo "   warm: file bytes from the origin in the passes after the first; delta 1, delta 2: bytes the cache sent for the big"
echo "   files ($big_size bytes, maps included) in the first pass (while the cache fills) and the second player's, as % of"
echo "   their size (a dash: they did not end as v2)"
printf '%-8s %-8s %-8s %5s %6s %6s %12s %12s %7s %12s %8s %8s\n' cache layout config right first mixed "origin files" \
  players "or/pl" "warm origin" "delta 1" "delta 2"
printf '%s\n' "${summary[@]}"
echo "== A delta through a cold cache (advised configuration): bytes for the big files ($big_size bytes, maps included)"
printf '%-8s %-8s %6s %14s %10s %12s %10s\n' cache layout pass "from origin" "x file" "to player" "% of file"
printf '%s\n' "${cold[@]}"
verdict() { if [ -z "$2" ]; then echo "   met:     $1"; else echo "   not met: $1 (${2# })"; fi; }
echo "== Goals"
verdict "every pass right at the first pass after publishing (objects layout; legacy under the advised configuration)" \
  "$goal_first"
if [ "$layouts" = legacy ]; then
  echo "   not run: file bytes from the origin 0 with a warm cache and objects (no objects layout in this build)"
else
  verdict "file bytes from the origin 0 with a warm cache and objects" "$goal_warm"
fi
verdict "a delta through Varnish and nginx <= 5 % of the file (advised configuration, delta 2)" "$goal_delta"
verdict "origin bytes for a delta through a cold nginx proxy_cache <= 1.05x the file" "$goal_cold"
verdict "legacy: never a partial or mixed installation" "$goal_mixed"
