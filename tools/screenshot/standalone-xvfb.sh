#!/usr/bin/env bash
# Screenshot of the real Standalone application window under a virtual X server.
#   tools/screenshot/standalone-xvfb.sh [BUILD_DIR] [OUTPUT_PNG]
# Starts Xvfb on a free display, runs BUILD_DIR/Tessaly_artefacts/Release/Standalone/Tessaly, waits
# for its window, grabs the whole screen with ImageMagick's `import` (or xwd + convert) and stops both.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-}"
if [[ -z "$build" ]]; then
  build="$(ls -d "$root"/build*/Tessaly_artefacts/Release/Standalone/Tessaly 2>/dev/null | head -n 1 | sed 's#/Tessaly_artefacts/.*##')"
fi
out="${2:-$root/docs/standalone-xvfb.png}"
app="$build/Tessaly_artefacts/Release/Standalone/Tessaly"
[[ -x "$app" ]] || { echo "no Standalone binary at $app" >&2; exit 1; }

display=":$((90 + RANDOM % 400))"
home="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

# A private HOME keeps the app's settings and the user's documents untouched.
HOME="$home" DISPLAY="$display" "$app" >/dev/null 2>&1 &
app_pid=$!
sleep "${TESSALY_SCREENSHOT_WAIT:-5}"
kill -0 "$app_pid" 2>/dev/null || { echo "Standalone exited early" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
if command -v import >/dev/null && import -version >/dev/null 2>&1; then
  DISPLAY="$display" import -window root "$out"
else
  DISPLAY="$display" xwd -root -silent | convert xwd:- "$out"
fi
echo "wrote $out"
