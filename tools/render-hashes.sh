#!/usr/bin/env bash
# Renders a fixed table of cases through tessaly-render and prints one SHA-256 per output, so that a
# change meant to keep the sound (a refactoring, a build change) can be checked bit for bit:
#
#   tools/render-hashes.sh build/tools/render/tessaly-render > before.txt
#   ... change ...
#   tools/render-hashes.sh build/tools/render/tessaly-render | diff before.txt -
#
# Cases: three files x LOW CPU / HIGH CPU / LOW latency x 48 / 96 / 192 kHz x programs 0 and 3 at
# 512-sample blocks, plus the first file in each mode at 64- and 1024-sample blocks.
set -euo pipefail

render="${1:?usage: render-hashes.sh PATH/TO/tessaly-render}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

files=("$repo/tests/data/noisy-speech-48k.wav" "$repo/tests/data/quality/noisy.wav" "$repo/tests/data/quality/clean.wav")
declare -A modes=([lowcpu]="engine_type=0 latency_mode=0" [highcpu]="engine_type=1 latency_mode=0"
                  [lowlatency]="engine_type=0 latency_mode=1")

one() { # name input block program mode
  local sets=() kv
  for kv in ${modes[$5]}; do sets+=(--set "$kv"); done
  HOME="$work" "$render" "$2" "$work/out.wav" --quiet --block "$3" --program "$4" "${sets[@]}" >/dev/null
  printf '%s  %s\n' "$(sha256sum < "$work/out.wav" | cut -c1-64)" "$1"
}

for f in "${files[@]}"; do
  base="$(basename "$f" .wav)"
  for rate in 48000 96000 192000; do
    input="$work/$base-$rate.wav"
    sox -q "$f" -b 32 -e floating-point "$input" rate -v "$rate"
    for mode in lowcpu highcpu lowlatency; do
      for program in 0 3; do
        one "$base $rate $mode program $program block 512" "$input" 512 "$program" "$mode"
      done
    done
  done
done

first="$work/$(basename "${files[0]}" .wav)-48000.wav"
for mode in lowcpu highcpu lowlatency; do
  for block in 64 1024; do
    one "$(basename "${files[0]}" .wav) 48000 $mode program 0 block $block" "$first" "$block" 0 "$mode"
  done
done
