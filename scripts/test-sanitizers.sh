#!/usr/bin/env bash
# The sanitizer legs of the test command (scripts/test.sh runs it after the Linux suite):
#   - the whole Linux suite built with AddressSanitizer and UndefinedBehaviorSanitizer (leaks
#     included) in build-asan/, the real-window and start-road scripts too;
#   - the tests of the parts that run threads (progress, task queue, HTTP session, update lock,
#     update pass, its download phase and downloads, file hasher, start sequence) built with
#     ThreadSanitizer in build-tsan/, only those executables built.
# Every finding ends the program at once (halt_on_error, no recovery), so the test that met it
# fails. Suppressions, for third-party code only, are in tests/lsan.supp and tests/tsan.supp.
#
# Environment: SORVAN_JOBS (default 2), SORVAN_SANITIZERS (default "asan tsan": the legs to run).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$(dirname "$0")/.."
repo=$(pwd)

jobs=${SORVAN_JOBS:-2}
legs=${SORVAN_SANITIZERS:-asan tsan}
say() { printf '[test-sanitizers] %s\n' "$*" >&2; }

# The script tests, by their ctest names, and the GoogleTest executables that the ThreadSanitizer
# leg does not build (ctest lists each as "<name>_NOT_BUILT").
not_tsan='^(window_e2e|start_e2e|signed_e2e|setup_scripts|https_e2e)$|_NOT_BUILT$'

# -O1 -g1, as the sanitizers' own manuals advise: reports still name file and line, and the
# instrumented build takes about half the time of -O2 -g (the longest test file: 31 s against 63).
configure() { # <folder> <sanitizers>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVAN_WERROR=ON \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DSORVAN_SANITIZE="$2" >"$1.configure.log" 2>&1 || { cat "$1.configure.log" >&2; exit 1; }
  rm -f "$1.configure.log"
}

run_ctest() { # <folder> [ctest arguments...]
  local build=$1
  shift
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 "$@"
}

for leg in $legs; do
  t0=$SECONDS
  case $leg in
    asan)
      build=build-asan
      say "AddressSanitizer and UndefinedBehaviorSanitizer: building $build"
      configure "$build" address,undefined
      ninja -C "$build" -j"$jobs"
      t_build=$((SECONDS - t0))
      say "running the suite"
      # verify_asan_link_order=0: signed_e2e preloads a small uninstrumented library into the
      # launcher (tests/e2e/spawn_delay.c), ahead of the ASan runtime.
      ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:verify_asan_link_order=0 \
      LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0" \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        run_ctest "$build"
      ;;
    tsan)
      build=build-tsan
      targets=(progress_test task_queue_test http_test updatelock_test patch_test downloadphase_test filehasher_test start_test)
      say "ThreadSanitizer: building ${targets[*]} in $build"
      configure "$build" thread
      ninja -C "$build" -j"$jobs" "${targets[@]}"
      t_build=$((SECONDS - t0))
      say "running their cases"
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo/tests/tsan.supp" \
        run_ctest "$build" -E "$not_tsan"
      ;;
    *)
      say "unknown leg: $leg (asan or tsan)"
      exit 1
      ;;
  esac
  say "$leg: build $t_build s, tests $((SECONDS - t0 - t_build)) s"
done
