#!/usr/bin/env bash
# Window benchmark under one private Xvfb server: the launcher beside a bare GLFW window that only
# clears and swaps (the floor), each measured from outside by sorvan-frame-probe:
#  - process start to the first frame on screen (median of N runs, the programs alternating), and
#    the CPU ticks the process used up to then (the work, which a loaded machine stretches);
#  - resident memory one second after the first frame (median; VmRSS, and VmHWM the peak);
#  - CPU ticks (1/100 s) spent over 10 s of idling after that (3 s in the quick mode).
# A second floor, the bare window drawing one textured triangle, shows the software renderer's
# own first-draw cost. Targets: idle 0 ticks; first frame within 1.3x the bare window's; RSS
# within the bare window's + 20 MB.
# Usage: bash bench/window-bench.sh   (SORVAN_BENCH_RUNS=N, default 7; SORVAN_BENCH_BUILD_DIR;
#        SORVAN_BENCH_QUICK=1: one run, 3 s of idling)
source "$(dirname "$0")/common.sh"

runs=${SORVAN_BENCH_RUNS:-7}
idle=10
((bench_quick)) && runs=1 idle=3

if [ -z "${SORVAN_BENCH_INNER:-}" ]; then
  bench_build sorvan-launcher sorvan-bare-window sorvan-frame-probe
  export SORVAN_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" bash "$0"
fi

probe=$(bench_program sorvan-frame-probe)
bare=$(bench_program sorvan-bare-window)
launcher=$(bench_program sorvan-launcher)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The launcher's links must not start a browser if anything clicks.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r); $runs runs each, alternating"
for i in $(seq "$runs"); do
  "$probe" 0 "$bare" >>"$work/bare.txt"
  "$probe" 0 "$bare" textured >>"$work/textured.txt"
  "$probe" 0 "$launcher" >>"$work/launcher.txt"
done
"$probe" "$idle" "$bare" >"$work/bare-idle.txt"
"$probe" "$idle" "$bare" textured >"$work/textured-idle.txt"
"$probe" "$idle" "$launcher" >"$work/launcher-idle.txt"

for p in bare textured launcher; do
  eval "${p}_ms=\$(field first_frame_ms <\"$work/$p.txt\" | median)"
  eval "${p}_rss=\$(field rss_kb <\"$work/$p.txt\" | median)"
  eval "${p}_hwm=\$(field hwm_kb <\"$work/$p.txt\" | median)"
  eval "${p}_ticks=\$(field idle_ticks <\"$work/$p-idle.txt\")"
  eval "${p}_cpu=\$(field cpu_ticks_to_frame <\"$work/$p.txt\" | median)"
  echo "first frame runs (ms), $p: $(field first_frame_ms <"$work/$p.txt" | tr '\n' ' ')"
done

echo
echo "bare = the bare window (clears and swaps); +tex = the same drawing one textured, blended"
echo "triangle (the software renderer's first-draw cost that any GL-drawn content pays)."
awk -v bm="$bare_ms" -v tm="$textured_ms" -v lm="$launcher_ms" \
    -v br="$bare_rss" -v tr="$textured_rss" -v lr="$launcher_rss" \
    -v bh="$bare_hwm" -v th="$textured_hwm" -v lh="$launcher_hwm" \
    -v bt="$bare_ticks" -v tt="$textured_ticks" -v lt="$launcher_ticks" \
    -v bc="$bare_cpu" -v tc="$textured_cpu" -v lc="$launcher_cpu" -v idle="$idle" 'BEGIN {
  f = "%-28s %9s %9s %9s %12s %12s  %s\n"
  printf f, "", "bare", "+tex", "launcher", "vs bare", "vs +tex", "target (vs bare)"
  printf "%-28s %9.1f %9.1f %9.1f %11.2fx %11.2fx  %s\n", "start to first frame (ms)", bm, tm, lm, lm / bm, lm / tm,
         (lm / bm <= 1.3 ? "ok, <= 1.3x" : "missed, <= 1.3x")
  printf "%-28s %9d %9d %9d %11.2fx %11.2fx\n", "CPU ticks to first frame", bc, tc, lc, lc / bc, lc / tc
  printf "%-28s %9.1f %9.1f %9.1f %+9.1f MB %+9.1f MB  %s\n", "RSS after first frame (MB)", br / 1024, tr / 1024, lr / 1024,
         (lr - br) / 1024, (lr - tr) / 1024, ((lr - br) / 1024 <= 20 ? "ok, <= +20 MB" : "missed, <= +20 MB")
  printf "%-28s %9.1f %9.1f %9.1f %+9.1f MB %+9.1f MB  %s\n", "peak RSS, VmHWM (MB)", bh / 1024, th / 1024, lh / 1024,
         (lh - bh) / 1024, (lh - th) / 1024, ((lh - bh) / 1024 <= 20 ? "ok, <= +20 MB" : "missed, <= +20 MB")
  printf "%-28s %9d %9d %9d %12s %12s  %s\n", "CPU ticks, " idle " s idle", bt, tt, lt, "", "", (lt == 0 ? "ok, 0" : "missed, 0")
}'

# The machine's load drifts over a run; the ratio within each round (the three programs started
# one after another) is steadier than the ratio of the medians.
paste <(field first_frame_ms <"$work/bare.txt") <(field first_frame_ms <"$work/textured.txt") \
      <(field first_frame_ms <"$work/launcher.txt") |
  awk '{ print $3 / $1, $3 / $2 }' >"$work/pairs.txt"
echo "first frame, median of the per-round ratios: $(cut -f1 -d' ' "$work/pairs.txt" | median | xargs printf '%.2f')x bare," \
     "$(cut -f2 -d' ' "$work/pairs.txt" | median | xargs printf '%.2f')x +tex"
