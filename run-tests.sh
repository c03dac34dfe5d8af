#!/usr/bin/env bash
# Builds everything (plug-ins, tools, tests, benchmarks) and runs every test: unit tests of the core
# and of the plug-in, and the host-level tests of the built bundles and tools.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/build-common.sh"

cmake --build "$build_dir" -j "$jobs"

# The tests are headless; they run without a display everywhere, as in CI, so a desktop session's X
# server cannot change their outcome.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir "$build_dir" --output-on-failure --no-tests=error
