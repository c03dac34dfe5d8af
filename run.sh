#!/usr/bin/env bash
# Builds the plug-ins and the renderer, then enhances the bundled noisy-speech clip (factory program 0,
# strength 100) and prints where the result is.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/tools/build-common.sh"

cmake --build "$build_dir" -j "$jobs" --target Tessaly_All tessaly-render

mkdir -p "$repo/out"
input="$repo/tests/data/noisy-speech-48k.wav"
output="$repo/out/noisy-speech-48k-enhanced.wav"
"$build_dir/tools/render/tessaly-render" "$input" "$output" --program 0 --set strength=100

echo
echo "Plug-ins: $(ls -d "$build_dir"/Tessaly_artefacts/Release/{VST3/Tessaly.vst3,LV2/Tessaly.lv2,Standalone/Tessaly} 2>/dev/null | tr '\n' ' ')"
echo "Input:    $input"
echo "Enhanced: $output"
