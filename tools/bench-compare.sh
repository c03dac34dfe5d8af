#!/usr/bin/env bash
# Compares Google Benchmark results of this checkout with another commit or checkout, side by side.
#
#   tools/bench-compare.sh [options] BASE FILTER [REPETITIONS]
#
#   BASE         a commit (checked out once into a worktree beside this one) or the path of a checkout
#   FILTER       --benchmark_filter regular expression, e.g. 'TsnEngineProcess|WorkerHop'
#   REPETITIONS  runs of each benchmark (default 3): benchmark by benchmark, base and new run one after
#                the other, the one that starts changing every time, so that a load change on a shared
#                machine hits both
#
#   -t TARGET    benchmark target (default tessaly_core_bench; tessaly_plugin_bench for the plug-in ones)
#   -s PATH      copy PATH (relative to the top, e.g. a file in benchmarks/) from this checkout into the base
#                before building, so that both run the same harness, e.g. a benchmark that the base does
#                not have yet; repeatable; overwrites the base's file (say so in what you report)
#   -j JOBS      build jobs (default 2); builds run under nice
#
# Both checkouts are configured like tools/build-common.sh (Release, Ninja, no LTO) into their build/
# when not configured yet, and only TARGET is built. Each run gives one sample per benchmark: its
# median when the benchmark repeats itself (Repetitions in code), else its time. Printed per benchmark
# and for wall and CPU time: the best sample, the spread ((worst - best) / best, the noise of this
# machine), and best new / best base.
set -euo pipefail

target=tessaly_core_bench
shared=()
jobs=2
while getopts "t:s:j:h" opt; do
  case "$opt" in
    t) target="$OPTARG" ;;
    s) shared+=("$OPTARG") ;;
    j) jobs="$OPTARG" ;;
    *) sed -n "2,23p" "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# < 2)); then
  sed -n "2,23p" "$0"
  exit 2
fi
base_arg="$1"
filter="$2"
reps="${3:-3}"

new_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ -d "$base_arg" ]]; then
  base_root="$(cd "$base_arg" && pwd)"
else
  sha="$(git -C "$new_root" rev-parse --verify "$base_arg^{commit}")"
  base_root="$(dirname "$new_root")/bench-base-${sha:0:12}"
  if [[ ! -d "$base_root" ]]; then
    git -C "$new_root" worktree add --detach "$base_root" "$sha" >/dev/null
  fi
fi
if [[ "$base_root" == "$new_root" ]]; then
  echo "bench-compare: base and new are the same checkout" >&2
  exit 2
fi
for path in "${shared[@]}"; do
  echo "bench-compare: $base_root/$path replaced by this checkout's" >&2
  mkdir -p "$(dirname "$base_root/$path")"
  cp "$new_root/$path" "$base_root/$path"
done

build() {
  local root="$1"
  if [[ ! -f "$root/build/build.ninja" ]]; then
    CCACHE_BASEDIR="$root" nice -n 10 cmake -S "$root" -B "$root/build" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF >/dev/null
  fi
  CCACHE_BASEDIR="$root" nice -n 10 ninja -C "$root/build" -j "$jobs" "$target" >/dev/null
}
echo "building $target in $base_root and $new_root" >&2
build "$base_root"
build "$new_root"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
base_bin="$base_root/build/benchmarks/$target"
new_bin="$new_root/build/benchmarks/$target"
# Benchmark by benchmark, so that base and new of one benchmark run seconds apart, not minutes.
mapfile -t names < <("$new_bin" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null)
mapfile -t base_names < <("$base_bin" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null)
if ((${#names[@]} == 0)); then
  echo "bench-compare: no benchmark of the new build matches '$filter'" >&2
  exit 1
fi
run() {
  local side="$1" bin="$2" round="$3" index="$4" name="$5"
  local exact
  exact="^$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$"
  "$bin" --benchmark_filter="$exact" --benchmark_format=json >"$out/$side.$round.$index.json" 2>/dev/null
}
for ((r = 1; r <= reps; ++r)); do
  echo "round $r of $reps" >&2
  for i in "${!names[@]}"; do
    name="${names[$i]}"
    in_base=0
    for b in "${base_names[@]}"; do [[ "$b" == "$name" ]] && in_base=1; done
    if (((r + i) % 2)); then
      ((in_base)) && run base "$base_bin" "$r" "$i" "$name"
      run new "$new_bin" "$r" "$i" "$name"
    else
      run new "$new_bin" "$r" "$i" "$name"
      ((in_base)) && run base "$base_bin" "$r" "$i" "$name"
    fi
  done
done

describe() {
  local root="$1"
  git -C "$root" log -1 --format='%h %s'
  [[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ]] || echo " (and uncommitted changes)"
}
/usr/bin/python3 - "$out" "$reps" "$(describe "$base_root" | tr -d '\n')" "$(describe "$new_root" | tr -d '\n')" <<'EOF'
import collections, glob, json, sys

folder, reps, base_name, new_name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

def samples(side):
    """Per benchmark and metric, one sample per run: the median aggregate, or the plain result."""
    found = collections.defaultdict(lambda: {"real_time": [], "cpu_time": []})
    labels = {}
    for r in range(1, reps + 1):
        results = []
        for path in sorted(glob.glob(f"{folder}/{side}.{r}.*.json")):
            with open(path) as f:
                results += json.load(f)["benchmarks"]
        medians = {b["run_name"]: b for b in results
                   if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"}
        plain = collections.defaultdict(list)
        for b in results:
            if b.get("run_type", "iteration") == "iteration" and b["run_name"] not in medians:
                plain[b["run_name"]].append(b)
        for name, b in medians.items():
            for m in ("real_time", "cpu_time"):
                found[name][m].append(b[m] * scale(b))
            labels[name] = b.get("label", "")
        for name, runs in plain.items():
            for m in ("real_time", "cpu_time"):
                found[name][m].append(min(b[m] * scale(b) for b in runs))
            labels[name] = runs[0].get("label", "")
    return found, labels

def scale(b):
    return {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]

base, labels = samples("base")
new, new_labels = samples("new")
labels.update(new_labels)
print(f"base: {base_name}")
print(f"new:  {new_name}")
print(f"best of {reps} alternating runs, microseconds; spread = (worst - best) / best")
header = f"{'benchmark':<44} {'metric':<5} {'base':>10} {'spread':>7} {'new':>10} {'spread':>7} {'new/base':>9}"
print(header)
print("-" * len(header))
for name in sorted(set(base) | set(new), key=lambda n: (list(base) + list(new)).index(n)):
    title = name + (f" [{labels[name]}]" if labels.get(name) else "")
    for m, short in (("real_time", "wall"), ("cpu_time", "cpu")):
        row = []
        for side in (base, new):
            values = side.get(name, {}).get(m, [])
            if values:
                best = min(values)
                row += [f"{best:10.2f}", f"{100.0 * (max(values) - best) / best:6.1f}%"]
            else:
                row += [f"{'-':>10}", f"{'':>7}"]
        b, n = base.get(name, {}).get(m), new.get(name, {}).get(m)
        ratio = f"{min(n) / min(b):9.3f}" if b and n else f"{'-':>9}"
        print(f"{title:<44} {short:<5} {' '.join(row)} {ratio}")
        title = ""
EOF
