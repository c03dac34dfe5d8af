# Shared set-up of the host-level tests: sourced by tests/host/*.sh, which ctest runs as
#   bash SCRIPT BUILD_DIR SOURCE_DIR
# The scripts build nothing: they use the plug-in bundles and tools of an `all` build of BUILD_DIR.

set -uo pipefail

BUILD_DIR="$(cd "${1:?usage: $0 BUILD_DIR SOURCE_DIR}" && pwd)"
SOURCE_DIR="$(cd "${2:?usage: $0 BUILD_DIR SOURCE_DIR}" && pwd)"
CLIP="$SOURCE_DIR/tests/data/noisy-speech-48k.wav"

# A private HOME: the plug-in writes its per-user folder (presets, manual copy) there.
TEST_TMP="$(mktemp -d "${TMPDIR:-/tmp}/tessaly-hosttest.XXXXXX")"
export HOME="$TEST_TMP/home"
mkdir -p "$HOME"
cleanup_hooks=()
cleanup() {
  local hook
  for hook in "${cleanup_hooks[@]+"${cleanup_hooks[@]}"}"; do eval "$hook" || true; done
  rm -rf "$TEST_TMP"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
check() { # check "description" command...
  local what="$1"; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  if ((failures > 0)); then echo "$failures check(s) failed"; exit 1; fi
  echo "all checks passed"; exit 0
}

# First match of a glob below BUILD_DIR (the configuration folder's name depends on the build type).
find_built() {
  local path
  for path in "$BUILD_DIR"/$1; do
    if [[ -e "$path" ]]; then echo "$path"; return 0; fi
  done
  return 1
}

require_built() { # require_built VAR GLOB
  local found
  if ! found="$(find_built "$2")"; then
    echo "FAIL: $BUILD_DIR/$2 is missing: build the 'all' target first"; exit 1
  fi
  printf -v "$1" '%s' "$found"
}

require_tool() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (tools/setup.sh installs it)"; exit 1; }
}

# Audio file facts through soxi (its warnings about float WAV headers are not of interest here).
samples_of() { soxi -s "$1" 2>/dev/null; }
channels_of() { soxi -c "$1" 2>/dev/null; }
rate_of() { soxi -r "$1" 2>/dev/null; }
rms_of() { sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'; }
# RMS of a - b (same length and channels).
rms_of_difference() { sox -m -v 1 "$1" -v -1 "$2" -n stat 2>&1 | awk '/^RMS +amplitude/ {print $3}'; }
# float comparison: less_than A B
less_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

same_shape() { # same_shape IN OUT: equal length, channel count and rate
  [[ "$(samples_of "$1")" == "$(samples_of "$2")" && "$(channels_of "$1")" == "$(channels_of "$2")" \
     && "$(rate_of "$1")" == "$(rate_of "$2")" ]]
}

finite_and_audible() { # no NaN/inf and not silent
  local rms; rms="$(rms_of "$1")"
  [[ -n "$rms" && "$rms" != *nan* && "$rms" != *inf* ]] && less_than 0.0001 "$rms" && less_than "$rms" 10
}
