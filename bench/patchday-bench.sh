#!/usr/bin/env bash
# Patch-day benchmark: many players updating v1 -> v2 at once from an origin whose uplink is
# capped, alone, with three mirrors (capped alike) listed in the manifest, with one of those
# mirrors killed a third of the way through, and behind a warm nginx proxy_cache (capped alike).
# Each player is a real update pass (sorvan-updater-bench pass) in a folder of its own, at most
# K at once; a pass has failed unless it says the update is done and its tree equals v2 (changed
# files hashed, the others still the very v1 files, by inode). Each server's bytes and requests
# come from its own access log; pass times are given as ratios to the origin alone in the same
# run. Last, the per-player costs and what uplink 10,000 players would need within an hour.
# The caps: everything runs in a network namespace of its own (unshare, as root), where an HTB
# class on the loopback holds all of a server's connections together to the cap (nginx's
# limit_rate holds one connection only); the bench checks both at its start with curl.
# Usage: bash bench/patchday-bench.sh   (SORVAN_PATCHDAY_PLAYERS N, default 40;
#        SORVAN_PATCHDAY_AT_ONCE K, default 8; SORVAN_PATCHDAY_CAP per server, default 100mbit;
#        SORVAN_PATCHDAY_FILES small files, default 3500; SORVAN_PATCHDAY_BIG_MIB big files,
#        default "192 128 96 64", the last one changed: about 1 GiB in all; SORVAN_BENCH_QUICK=1: 6 players, 3 at
#        once, 300 small files, big files of 16 MiB, 200mbit)
source "$(dirname "$0")/common.sh"
bench_private_network "$@"

if ((bench_quick)); then
  players=${SORVAN_PATCHDAY_PLAYERS:-6} at_once=${SORVAN_PATCHDAY_AT_ONCE:-3} cap=${SORVAN_PATCHDAY_CAP:-200mbit}
  files=${SORVAN_PATCHDAY_FILES:-300} big_mib=${SORVAN_PATCHDAY_BIG_MIB:-16 16}
else
  players=${SORVAN_PATCHDAY_PLAYERS:-40} at_once=${SORVAN_PATCHDAY_AT_ONCE:-8} cap=${SORVAN_PATCHDAY_CAP:-100mbit}
  files=${SORVAN_PATCHDAY_FILES:-3500} big_mib=${SORVAN_PATCHDAY_BIG_MIB:-192 128 96 64}
fi
bench_build sorvan-updater-bench sorvan-manifest
bench=$(bench_program sorvan-updater-bench)
tool=$(bench_program sorvan-manifest)

work=$(mktemp -d /tmp/sorvan-patchday-bench.XXXXXX)
chmod 755 "$work" # nginx's workers run as an unprivileged user
trap 'bench_stop; rm -rf "$work"' EXIT

echo "== Machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); nginx $(bench_nginx_version);" \
  "$players players, $at_once at once; every server's uplink $cap"
mirrors_ok=0
bench_manifest_takes "$tool" --mirror && mirrors_ok=1
((mirrors_ok)) || echo "Mirrors are not available in this build (sorvan-manifest has no --mirror): the runs with mirrors do not run."
bench_manifest_takes "$tool" --no-objects ||
  echo "The objects layout is not available in this build: files are fetched under their names."

# v1 ($work/v1, the seed every player's folder is linked from) and the files v2 changes or adds
# ($work/v2): small files rewritten, the last big file changed in places, one file added.
python3 - "$work" "$files" $big_mib <<'PY'
import os, random, sys
root, count, bigs = sys.argv[1], int(sys.argv[2]), [int(m) for m in sys.argv[3:]]
rng = random.Random(20261217)
def rnd(n): return b"".join(rng.randbytes(min(1 << 24, n - i)) for i in range(0, n, 1 << 24))
def write(tree, path, data):
    full = os.path.join(root, tree, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    open(full, "wb").write(data)
sizes = {}
for i in range(count):
    p = "data/d%02d/file%05d.dat" % (i % 40, i)
    sizes[p] = int(2 ** rng.uniform(10, 20))
    write("v1", p, rnd(sizes[p]))
for k, mib in enumerate(bigs):
    write("v1", "data/big%d.pak" % k, rnd(mib << 20))
changed = rng.sample(sorted(sizes), max(1, count * 3 // 100))
for p in changed:
    write("v2", p, rnd(sizes[p]))
last = "data/big%d.pak" % (len(bigs) - 1)
b = bytearray(open(os.path.join(root, "v1", last), "rb").read())
for _ in range(10):
    at = rng.randrange(0, len(b) - (64 << 10))
    b[at:at + (64 << 10)] = rnd(64 << 10)
write("v2", last, bytes(b))
added = max(1 << 20, sum(len(open(os.path.join(root, "v2", p), "rb").read()) for p in changed) // 2)
write("v2", "data/added.pak", rnd(added))
total = sum(sizes.values()) + sum(m << 20 for m in bigs)
print("tree: %d files, %d bytes; v2 rewrites %d small files, changes %s (%d MiB) in 10 places of 64 KiB, adds one of %d bytes"
      % (count + len(bigs), total, len(changed), last, bigs[-1], added))
PY
(cd "$work/v1" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum) >"$work/v1.sums"
(cd "$work/v2" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum) >"$work/changed.sums"
(cd "$work/v1" && find . -type f -printf '%P %i\n' | sort) >"$work/v1.inodes"
cut -c67- "$work/changed.sums" >"$work/changed.paths"
# The unchanged paths with the seed's inodes: a player's copy of them must still be those files.
awk 'NR == FNR { c[$0] = 1; next } !($1 in c)' "$work/changed.paths" "$work/v1.inodes" >"$work/unchanged.inodes"
cut -d' ' -f1 "$work/unchanged.inodes" >"$work/unchanged.paths"

# The patch folder on the origin: v1 as operators publish it, then v2 over the same names, the
# manifest written last (with mirrors: its content-addressed folders copied to each first).
mkdir -p "$work/srv/patch"
cp -R "$work/v1/." "$work/srv/patch/"
find "$work/srv" -exec touch -h -d '2 days ago' {} +
"$tool" "$work/srv/patch" --version v1 >/dev/null 2>"$work/tool.err" || { cat "$work/tool.err"; exit 1; }

port_origin=$(bench_port) port_cache=$(bench_port)
ports_mirror=("$(bench_port)" "$(bench_port)" "$(bench_port)")
serve() { # NAME PORT ROOT [extra server lines]
  bench_nginx "$work/$1" "$2" <<EOF
    $bench_nginx_log_format
    access_log $work/$1/access.log bench;
    sendfile on;
    keepalive_requests 100000;
    # As the README serves the patch folder: the manifest compressed for the launchers that ask.
    gzip on;
    gzip_types application/json;
    server {
        listen 127.0.0.1:$2;
        root $3;
        location = /patch/manifest.json { add_header Cache-Control "no-cache"; }
        ${4:-}
    }
EOF
}
serve origin "$port_origin" "$work/srv"
bench_cap "$port_origin" "$cap"
for m in 0 1 2; do bench_cap "${ports_mirror[$m]}" "$cap"; done
bench_cap "$port_cache" "$cap"

# The cap checked: curl fetching one file on 1 and 4 connections at once from the capped
# origin, and from a second nginx that has only limit_rate at the same rate.
cap_bits=$(numfmt --from=si "$(tr a-z A-Z <<<"${cap%bit}")")
calibrate() {
  local size=$((cap_bits / 8 * 2)) # two seconds at the cap
  head -c "$size" /dev/urandom >"$work/srv/calibrate.bin"
  local port_lr
  port_lr=$(bench_port)
  serve limitrate "$port_lr" "$work/srv" "limit_rate $((cap_bits / 8));"
  for target in "$port_origin HTB class" "$port_lr limit_rate"; do
    set -- $target
    for n in 1 4; do
      local pids=() s e
      s=$(date +%s%N)
      for _ in $(seq "$n"); do
        curl -sS -o /dev/null "http://127.0.0.1:$1/calibrate.bin" &
        pids+=($!)
      done
      wait "${pids[@]}"
      e=$(date +%s%N)
      echo "   ${*:2}: $n connection(s): $(awk -v b=$((n * size)) -v ns=$((e - s)) -v cap="$cap_bits" \
        'BEGIN { printf "%.1f Mbit/s together, %.2fx the cap", b * 8 / ns * 1000, b * 8 / (ns / 1e9) / cap }')"
    done
  done
  rm -f "$work/srv/calibrate.bin"
  bench_stop_one "${bench_pids[-1]}"
}
echo "== The cap, checked with curl (a file of two seconds at the cap)"
calibrate

# The players' folders: hard links to the seed (the pass replaces a file by renaming a new one
# over it, never writing into it), and one player's index of verified files copied to all of
# them, so that a pass reads the facts of its files as a player's start does.
for i in $(seq "$players"); do cp -al "$work/v1" "$work/p$i"; done
"$bench" pass "http://127.0.0.1:$port_origin/patch" "$work/p1" >/dev/null 2>"$work/pass.err" ||
  { cat "$work/pass.err"; exit 1; }
for i in $(seq 2 "$players"); do cp -a "$work/p1/.sorvan" "$work/p$i/"; done
# The v1 manifest stays served beside the patch folder: a pass against it puts a reset player's
# own copies of the changed files into its index (see reset_player).
mkdir -p "$work/srv/v1"
cp "$work/srv/patch/manifest.json" "$work/srv/v1/manifest.json"

# v2: the changed files over the same names, the manifest last; a manifest naming the mirrors
# beside the plain one, each put in place for its runs.
(cd "$work/v2" && xargs -d '\n' cp --parents -t "$work/srv/patch" -- <"$work/changed.paths")
"$tool" "$work/srv/patch" --version v2 --output "$work/manifest.plain" >/dev/null 2>"$work/tool.err" ||
  { cat "$work/tool.err"; exit 1; }
if ((mirrors_ok)); then
  "$tool" "$work/srv/patch" --version v2 --output "$work/manifest.mirrors" \
    $(for m in 0 1 2; do echo "--mirror http://127.0.0.1:${ports_mirror[$m]}/patch"; done) >/dev/null 2>"$work/tool.err" ||
    { cat "$work/tool.err"; exit 1; }
  for m in 0 1 2; do
    # A hard-linked copy stands for the operator's copy of the two folders to the mirror's box.
    mkdir -p "$work/mirror$m-root/patch"
    for d in objects blockmaps; do
      [ -d "$work/srv/patch/$d" ] && cp -al "$work/srv/patch/$d" "$work/mirror$m-root/patch/"
    done
    serve "mirror$m" "${ports_mirror[$m]}" "$work/mirror$m-root"
  done
fi
patch_bytes=$(awk '{ s += $1 } END { print s }' < <(cd "$work/v2" && xargs -d '\n' stat -c %s -- <"$work/changed.paths"))
echo "v2 published: $(wc -l <"$work/changed.paths") files changed or added, $patch_bytes bytes"

# reset PLAYER: back to v1, leftovers of a cut pass removed. The files v2 changes are the
# player's own copies, not links to the seed: a pass renames over its link, which changes the seed
# file's ctime, and every other player's index entry for it would no longer vouch for it. The
# player's index then takes them in (a pass against the v1 manifest, which downloads nothing), as
# a player's last start did: a timed pass reads the facts of its files, as a player's start does.
reset_player() {
  local dir=$work/p$1
  (cd "$dir" && xargs -d '\n' rm -f -- <"$work/changed.paths" && find . -name '*.part*' -delete)
  (cd "$work/v1" && xargs -d '\n' cp --parents -t "$dir" -- < <(grep -vx 'data/added.pak' "$work/changed.paths"))
}
reset_players() {
  local i
  for i in $(seq "$players"); do reset_player "$i"; done
  seq "$players" | xargs -P "$(nproc)" -I{} sh -c '"$1" pass "$2" "$3/p{}" >/dev/null 2>"$3/p{}.index.err" ||
    { cat "$3/p{}.index.err" >&2; exit 255; }' _ "$bench" "http://127.0.0.1:$port_origin/v1" "$work"
}
# tree_is_v2 PLAYER: the changed files hashed, the others the seed's own inodes.
tree_is_v2() {
  local dir=$work/p$1
  (cd "$dir" && sha256sum -c --quiet "$work/changed.sums" >/dev/null 2>&1) || return 1
  (cd "$dir" && xargs -d '\n' stat -c '%n %i' -- <"$work/unchanged.paths" 2>/dev/null) | cmp -s - "$work/unchanged.inodes"
}

kill_mirror() { # M: the box gone at once, its connections with it
  local pid=${mirror_pid[$1]} workers
  workers=$(ps -o pid= --ppid "$pid" | tr '\n' ' ')
  kill -9 "$pid" $workers 2>/dev/null || true
  bench_stop_one "$pid"
}

# run NAME ADDRESS [kill]: every player's pass from ADDRESS, K at once; with "kill", mirror 0 is
# killed once a third of the players are done.
declare -A result
run() {
  local name=$1 address=$2 kill=${3:-} i pids=() finished=0 killed=0 logs=() marks=() l
  reset_players
  rm -rf "$work/results"
  mkdir -p "$work/results"
  logs=("$work/origin/access.log" "$work/cache/access.log" "$work/mirror0/access.log" "$work/mirror1/access.log" "$work/mirror2/access.log")
  for l in "${logs[@]}"; do marks+=("$(bench_log_mark "$l")"); done
  echo "== $name: $players players from $address, $at_once at once"
  for i in $(seq "$players"); do
    (
      s=$(date +%s%N)
      rc=0
      "$bench" pass "$address" "$work/p$i" >/dev/null 2>"$work/results/$i.err" || rc=$?
      e=$(date +%s%N)
      echo "$(((e - s) / 1000000)) $rc" >"$work/results/$i.time"
    ) &
    pids+=($!)
    while :; do
      finished=$(find "$work/results" -maxdepth 1 -name '*.time' | wc -l)
      if [ "$kill" = kill ] && ((!killed && finished * 3 >= players)); then
        kill_mirror 0
        killed=1
        echo "   mirror 0 killed after $finished of $players passes, $at_once under way"
      fi
      (($(jobs -rp | grep -c -F -x -f <(printf '%s\n' "${pids[@]}") || true) < at_once)) && break
      sleep 0.05
    done
  done
  wait "${pids[@]}" 2>/dev/null || true
  bench_log_quiet "${logs[@]}"
  local failed=0 first_failure=
  for i in $(seq "$players"); do
    local status
    status=$(head -n1 "$work/results/$i.err")
    if ! { [[ $status == *"업데이트 완료"* ]] || [[ $status == *"최신 버전입니다."* ]]; } || ! tree_is_v2 "$i"; then
      failed=$((failed + 1))
      [ -n "$first_failure" ] || first_failure="player $i: $status $(grep '^error: ' "$work/results/$i.err" | head -n1 || true)"
    fi
  done
  local times p50 p95
  times=$(cat "$work/results"/*.time | cut -d' ' -f1 | sort -n)
  # Nearest rank.
  p50=$(awk '{ v[NR] = $1 } END { i = int(NR * 0.50); if (i < NR * 0.50) i++; print v[i] }' <<<"$times")
  p95=$(awk '{ v[NR] = $1 } END { i = int(NR * 0.95); if (i < NR * 0.95) i++; print v[i] }' <<<"$times")
  local k bytes=() files=() requests=()
  for k in "${!logs[@]}"; do
    bytes+=("$(bench_log_bytes "${logs[$k]}" "${marks[$k]}")")
    files+=("$(($(bench_log_bytes "${logs[$k]}" "${marks[$k]}" "/patch/") - $(bench_log_bytes "${logs[$k]}" "${marks[$k]}" "manifest\\.json")))")
    requests+=("$(bench_log_requests "${logs[$k]}" "${marks[$k]}" "/patch/")")
  done
  echo "   failed passes: $failed${first_failure:+ (first: $first_failure)}; p50 $p50 ms, p95 $p95 ms"
  echo "   player 2's pass: $(sed -n 2p "$work/results/2.err")"
  echo "   bytes sent (files): origin ${bytes[0]} (${files[0]}), cache ${bytes[1]} (${files[1]}), mirrors ${bytes[2]} ${bytes[3]} ${bytes[4]}"
  result[$name]="$failed $p50 $p95 ${bytes[*]} ${files[*]} ${requests[*]}"
  if ((killed)); then
    serve mirror0 "${ports_mirror[0]}" "$work/mirror0-root"
    mirror_pid[0]=${bench_pids[-1]}
  fi
}

declare -a mirror_pid
if ((mirrors_ok)); then
  # bench_nginx's own process is the master: the last three started before the cache are theirs.
  mirror_pid=("${bench_pids[-3]}" "${bench_pids[-2]}" "${bench_pids[-1]}")
fi

cp "$work/manifest.plain" "$work/srv/patch/manifest.json"
run "origin alone" "http://127.0.0.1:$port_origin/patch"
if ((mirrors_ok)); then
  cp "$work/manifest.mirrors" "$work/srv/patch/manifest.json"
  run "three mirrors" "http://127.0.0.1:$port_origin/patch"
  run "a mirror killed" "http://127.0.0.1:$port_origin/patch" kill
  cp "$work/manifest.plain" "$work/srv/patch/manifest.json"
fi

# The warm cache: nginx proxy_cache in front of the origin (as the cache benchmark's advised
# configuration), warmed by one player's pass that is not counted.
bench_nginx "$work/cache" "$port_cache" <<EOF
    proxy_cache_path $work/cache/store levels=1:2 keys_zone=patch:10m max_size=8g inactive=1d use_temp_path=off;
    $bench_nginx_log_format
    access_log $work/cache/access.log bench;
    server {
        listen 127.0.0.1:$port_cache;
        keepalive_requests 100000;
        location / {
            proxy_pass http://127.0.0.1:$port_origin;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_cache patch;
            proxy_cache_valid 200 1h;
            proxy_cache_lock on;
            proxy_cache_lock_timeout 5m;
            proxy_cache_lock_age 5m;
            proxy_cache_revalidate on;
        }
    }
EOF
# (Player 1's folder: a new one, linked from the seed, would change every seed file's ctime and
# so every player's index entries.)
reset_player 1
"$bench" pass "http://127.0.0.1:$port_cache/patch" "$work/p1" >/dev/null 2>"$work/pass.err" || true
run "warm proxy_cache" "http://127.0.0.1:$port_cache/patch"

# The summary: pass times as ratios to the origin alone, bytes and requests per server.
read -r _ base50 base95 _ <<<"${result[origin alone]}"
echo "== Summary: $players players, $at_once at once, every server's uplink $cap; v1 -> v2 is $patch_bytes bytes of files"
printf '%-18s %7s %8s %8s %13s %13s %13s %13s %13s\n' run failed "p50 x" "p95 x" "origin" "cache" "mirror 0" "mirror 1" "mirror 2"
goal_failed= goal_origin= goal_share= goal_p95=
for name in "origin alone" "three mirrors" "a mirror killed" "warm proxy_cache"; do
  [ -n "${result[$name]:-}" ] || continue
  read -r failed p50 p95 bo bc b0 b1 b2 fo fc f0 f1 f2 ro rc r0 r1 r2 <<<"${result[$name]}"
  printf '%-18s %7s %8s %8s %13s %13s %13s %13s %13s\n' "$name" "$failed" \
    "$(awk -v a="$p50" -v b="$base50" 'BEGIN { printf "%.3f", a / b }')" \
    "$(awk -v a="$p95" -v b="$base95" 'BEGIN { printf "%.3f", a / b }')" "$bo" "$bc" "$b0" "$b1" "$b2"
  ((failed == 0)) || goal_failed+=" $name"
  if [[ $name == *mirror* ]]; then
    all=$((fo + f0 + f1 + f2))
    ((fo * 100 <= all)) || goal_origin+=" $name"
    if [ "$name" = "three mirrors" ]; then
      for f in "$f0" "$f1" "$f2"; do
        awk -v f="$f" -v all="$((f0 + f1 + f2))" 'BEGIN { exit !(f >= all / 3 * 0.8 && f <= all / 3 * 1.2) }' ||
          goal_share+=" $f"
      done
      awk -v a="$p95" -v b="$base95" 'BEGIN { exit !(a <= 0.40 * b) }' || goal_p95+=" $(awk -v a="$p95" -v b="$base95" 'BEGIN { printf "%.3fx", a / b }')"
    fi
  fi
done
echo "   (bytes each server sent, from its own log; the ratios are to the origin alone's p50 $base50 ms and p95 $base95 ms)"

# Per player, and what 10,000 players need to be served within an hour.
echo "== Per player (one pass) and 10,000 players within an hour"
project() { # NAME BYTES_PER_PASS: the uplink in Mbit/s for 10,000 such passes in 3,600 s
  awk -v b="$2" 'BEGIN { printf "%.0f", b * 10000 * 8 / 3600 / 1e6 }'
}
read -r _ _ _ bo _ _ _ _ fo _ _ _ _ ro _ <<<"${result[origin alone]}"
docs=$(((bo - fo) / players)) fetched=$((fo / players))
echo "   origin alone: $((ro / players)) requests and $((bo / players)) bytes per pass ($((fo / players)) of files, $docs of documents)"
if [ -n "${result[three mirrors]:-}" ]; then
  read -r _ _ _ bo _ b0 b1 b2 fo _ f0 f1 f2 ro _ r0 r1 r2 <<<"${result[three mirrors]}"
  echo "   three mirrors: origin $((ro / players)) requests and $((bo / players)) bytes per pass; each mirror" \
    "$(((b0 + b1 + b2) / 3 / players)) bytes per pass ($(((r0 + r1 + r2) / 3 / players)) requests)"
  mirror_origin_files=$(awk -v fo="$fo" -v all="$((fo + f0 + f1 + f2))" 'BEGIN { printf "%.5f", fo / all }')
fi
if [ -n "${result[warm proxy_cache]:-}" ]; then
  read -r _ _ _ bo bc _ _ _ _ _ _ _ _ ro rc _ <<<"${result[warm proxy_cache]}"
  echo "   warm proxy_cache: origin $((ro / players)) requests and $((bo / players)) bytes per pass; the cache" \
    "$((rc / players)) requests and $((bc / players)) bytes per pass"
fi
echo "   a pass fetches $fetched bytes of files (v1 -> v2 changes $patch_bytes; block maps fetch a big file's changes only)"
printf '   %-34s %16s %24s\n' "files fetched per pass" "origin alone" "three mirrors: origin, each"
for size in "$fetched" $((1 << 30)); do
  line=$(printf '   %-34s %11s Mbit/s' "$size bytes" "$(project x $((size + docs)))")
  if [ -n "${mirror_origin_files:-}" ]; then
    o=$(awk -v s="$size" -v d="$docs" -v f="$mirror_origin_files" 'BEGIN { printf "%d", d + s * f }')
    m=$(awk -v s="$size" -v f="$mirror_origin_files" 'BEGIN { printf "%d", s * (1 - f) / 3 }')
    line+=$(printf ' %11s, %6s Mbit/s' "$(project x "$o")" "$(project x "$m")")
  else
    line+="     (mirrors not available)"
  fi
  echo "$line"
done

verdict() { if [ -z "$2" ]; then echo "   met:     $1"; else echo "   not met: $1 (${2# })"; fi; }
echo "== Goals"
if [ -n "${result[a mirror killed]:-}" ]; then
  verdict "0 failed passes, also with a mirror killed mid-pass" "$goal_failed"
else
  verdict "0 failed passes (the run with a mirror killed did not run)" "$goal_failed"
fi
if [ -n "${result[three mirrors]:-}" ]; then
  verdict "file bytes from the origin <= 1 % of all file bytes when mirrors are listed" "$goal_origin"
  verdict "each mirror's share within +-20 % of an even split" "$goal_share"
  verdict "p95 pass time with three mirrors <= 0.40x the origin alone" "$goal_p95"
else
  echo "   not run: the goals with mirrors (origin <= 1 % of file bytes, even shares, p95 <= 0.40x): no mirrors in this build"
fi
