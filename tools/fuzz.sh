#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang in build-fuzz/ and runs each for a while.
#   tools/fuzz.sh              30 s per target (a quick check before a commit)
#   tools/fuzz.sh 3600         an hour per target
#   tools/fuzz.sh 60 state     only the named targets (blob, state, preset, options, engine, hop)
# Each run grows its own corpus in build-fuzz/fuzz-corpus/<target>, seeded from tests/fuzz/corpus/<target>
# (worth copying back there when a long run found new paths); crashes land in build-fuzz/fuzz-artifacts.
# Exits non-zero when any target found a crash, leak, time-out or undefined behaviour.
# Long runs of the network targets go about a third faster without the address sanitizer, in a folder of
# their own:
#   TESSALY_FUZZ_BUILD_DIR=build-fuzz-ub TESSALY_FUZZ_SANITIZE=undefined tools/fuzz.sh 36000 engine hop
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TESSALY_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-30}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(blob state preset options engine hop)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (libFuzzer)" >&2; exit 1; }

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF -DTESSALY_FUZZ=ON -DTESSALY_BUILD_TESTS=OFF \
    -DTESSALY_BUILD_BENCHMARKS=OFF -DTESSALY_FUZZ_SANITIZE="${TESSALY_FUZZ_SANITIZE:-address,undefined}" >/dev/null
fi
CCACHE_BASEDIR="$root" nice -n 5 cmake --build "$build" -j2 --target "${targets[@]/#/tessaly_fuzz_}"

status=0
for t in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  log="$build/fuzz-$t.log"
  echo "== $t: ${seconds}s"
  if ! nice -n 5 "$build/tests/fuzz/tessaly_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$corpus" "$root/tests/fuzz/corpus/$t" >"$log" 2>&1; then
    status=1
    echo "   FOUND A PROBLEM: see $log and $artifacts" >&2
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb" "$log" | sed 's/^/   /' || true
  echo "   corpus: $(find "$corpus" -type f | wc -l) inputs"
done
exit $status
