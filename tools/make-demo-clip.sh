#!/usr/bin/env bash
# Regenerates tests/data/noisy-speech-48k.wav: synthetic speech (espeak-ng) with pink noise and a
# 120 Hz hum, 48 kHz mono 16-bit. sox runs in repeatable mode (-R), so the noise is the same every time
# for the same sox and espeak-ng versions.
#   tools/make-demo-clip.sh [OUT.wav]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/tests/data/noisy-speech-48k.wav}"
for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "make-demo-clip: $tool is missing (apt-get install $tool)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

text="This is a short test of the voice enhancer. The noise should fade, the voice stays clear."
espeak-ng -v en-us -s 175 -w "$work/speech-raw.wav" "$text"

# Speech at 48 kHz, peak at -6 dBFS, with 0.3 s of noise alone before it and 0.2 s after.
sox -R "$work/speech-raw.wav" -r 48000 -c 1 -b 32 -e floating-point "$work/speech.wav" \
  norm -6 rate -v 48000 pad 0.3 0.2
len="$(soxi -s "$work/speech.wav")"

sox -R -n -r 48000 -c 1 -b 32 -e floating-point "$work/pink.wav" synth "${len}s" pinknoise vol 0.05
sox -R -n -r 48000 -c 1 -b 32 -e floating-point "$work/hum.wav" synth "${len}s" sine 120 vol 0.015

sox -R -m -v 1 "$work/speech.wav" -v 1 "$work/pink.wav" -v 1 "$work/hum.wav" -r 48000 -c 1 -b 16 -e signed-integer "$out" dither -s
echo "wrote $out ($(soxi -d "$out"), $(soxi -r "$out") Hz, $(soxi -c "$out") ch, $(soxi -b "$out")-bit)"
