# Sourced by run.sh and run-tests.sh: installs the packages, then configures the Release build
# (Ninja, no LTO, ccache when present) in $TESSALY_BUILD_DIR (default: build/).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

bash tools/setup.sh

build_dir="${TESSALY_BUILD_DIR:-$repo/build}"
jobs="$(nproc)"
# Object files are shared with other checkouts through ccache when their paths differ only in the root.
export CCACHE_BASEDIR="$repo"

cmake -S "$repo" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF
