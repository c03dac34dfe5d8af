#!/usr/bin/env bash
# Builds everything (plug-ins, tools, tests, benchmarks) and runs every test: unit tests of the core
# and of the plug-in, and the host-level tests of the built bundles and tools.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/build-common.sh"

cmake --build "$build_dir" -j "$jobs"

# Tests that open windows get a virtual display when there is none.
runner=()
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
"${runner[@]}" ctest --test-dir "$build_dir" --output-on-failure --no-tests=error
