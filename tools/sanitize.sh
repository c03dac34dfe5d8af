#!/usr/bin/env bash
# Builds the unit tests with sanitizers, each kind in a build folder of its own, and runs them:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: every unit test (ctest labels core, plugin)
#   build-tsan/  ThreadSanitizer: the tests where threads share data (hand-off, worker thread, link groups,
#                an offline render waiting for the worker: ctest label thread), suppressions in tools/tsan.supp
#   tools/sanitize.sh             both
#   tools/sanitize.sh asan        one of them (asan or tsan)
# The host-level tests (label host) are left to ./run-tests.sh: they need every plug-in format and tool
# built, which under ASan alone would take longer than the whole of CI may.
# Exits non-zero on any sanitizer report or failed test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kinds=("$@")
((${#kinds[@]})) || kinds=(asan tsan)
jobs="${TESSALY_SANITIZE_JOBS:-2}"
export CCACHE_BASEDIR="$root"

configure_and_build() # dir sanitizers targets...
{
  local dir="$1" sanitizers="$2"
  shift 2
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
      -DTESSALY_SANITIZE="$sanitizers" \
      -DTESSALY_BUILD_BENCHMARKS=OFF >/dev/null
  fi
  nice -n 10 cmake --build "$dir" -j"$jobs" --target "$@"
}

status=0
for kind in "${kinds[@]}"; do
  start=$SECONDS
  case "$kind" in
    asan)
      dir="${TESSALY_ASAN_BUILD_DIR:-$root/build-asan}"
      configure_and_build "$dir" address,undefined tessaly_core_tests tessaly_plugin_tests
      echo "== asan: every unit test"
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        env -u DISPLAY -u WAYLAND_DISPLAY nice -n 10 ctest --test-dir "$dir" -L 'core|plugin' -j"$jobs" \
        --output-on-failure --no-tests=error || status=1
      ;;
    tsan)
      # Of the processor's tests only the render that waits for the worker thread: the others share
      # nothing between threads, and a long render under TSan takes many minutes.
      tsan_tests='^thread\.(Df3HandOff|Df3InferenceWorker|LinkGroups|SignalPathOffline)\.'
      dir="${TESSALY_TSAN_BUILD_DIR:-$root/build-tsan}"
      configure_and_build "$dir" thread tessaly_thread_tests
      echo "== tsan: threads sharing data"
      TSAN_OPTIONS="suppressions=$root/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
        env -u DISPLAY -u WAYLAND_DISPLAY nice -n 10 ctest --test-dir "$dir" -L thread -j"$jobs" --output-on-failure \
        --no-tests=error -R "$tsan_tests" || status=1
      ;;
    *)
      echo "sanitize.sh: unknown kind $kind (asan or tsan)" >&2
      exit 2
      ;;
  esac
  echo "   $kind: $((SECONDS - start)) s"
done
exit $status
