#!/usr/bin/env bash
# CPU seconds per minute of stereo 48 kHz audio, whole process (start-up included), for each mode of
# tessaly-render and for the free suppressors people use, measured in one run:
#
#   tools/cost-per-minute.sh [RUNS]        (default 3 runs each; the median is reported)
#
# Tessaly renders the stereo minute at once (offline, so every hop of the network runs too). The peers
# are mono tools: each runs once per channel, and the two runs' CPU seconds are added. Needs the build
# (build/tools/render/tessaly-render), sox, pkg-config with speexdsp and webrtc-audio-processing, node
# for the RNNoise WebAssembly build next to the checkout (../shared/peers/rnnoise-wasm), and farm-bench.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-3}"
render="${TESSALY_RENDER:-$root/build/tools/render/tessaly-render}"
rnnoise="$root/../shared/peers/rnnoise-wasm/rnnoise_wav.mjs"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One minute of noisy speech: the demo clip repeated, the right channel a little later than the left.
sox -q "$root/tests/data/noisy-speech-48k.wav" -b 32 -e floating-point "$work/mono.wav" repeat 10 trim 0 60
sox -q "$work/mono.wav" "$work/later.wav" delay 0.013
sox -q -M "$work/mono.wav" "$work/later.wav" "$work/stereo.wav" trim 0 60
sox -q "$work/mono.wav" -t f32 "$work/mono.f32"

cc -O2 -o "$work/speex_denoise" "$root/training/peers/speex_denoise.c" $(pkg-config --cflags --libs speexdsp)
c++ -O2 -o "$work/webrtc_ns" "$root/training/peers/webrtc_ns.cpp" $(pkg-config --cflags --libs webrtc-audio-processing)

# median CPU seconds of one command (farm-bench prints "A cpu s  min median max")
median_cpu() {
  farm-bench -n "$runs" --timeout 900 -- "$@" 2>&1 | awk '$1 == "A" && $2 == "cpu" { print $5; exit }'
}

printf '| system | CPU s per minute of stereo audio |\n|---|---|\n'
for mode in "LOW CPU:engine_type=0 latency_mode=0" "HIGH CPU:engine_type=1 latency_mode=0" \
  "LOW latency:engine_type=0 latency_mode=1"; do
  name="${mode%%:*}"
  sets=()
  for s in ${mode#*:}; do sets+=(--set "$s"); done
  t="$(median_cpu "$render" "$work/stereo.wav" "$work/out.wav" --quiet --program 0 --set strength=100 "${sets[@]}")"
  printf '| Tessaly %s | %s |\n' "$name" "$t"
done
twice() { awk -v a="$1" 'BEGIN { printf "%.2f", 2 * a }'; }
printf '| speexdsp preprocessor (x2 channels) | %s |\n' \
  "$(twice "$(median_cpu sh -c "exec '$work/speex_denoise' < '$work/mono.f32' > /dev/null")")"
printf '| WebRTC NS, high (x2 channels) | %s |\n' \
  "$(twice "$(median_cpu sh -c "exec '$work/webrtc_ns' < '$work/mono.f32' > /dev/null")")"
if [[ -f "$rnnoise" ]]; then
  printf '| RNNoise 0.2, WebAssembly in node (x2 channels) | %s |\n' \
    "$(twice "$(median_cpu node "$rnnoise" "$work/mono.wav" "$work/rn.wav")")"
fi
