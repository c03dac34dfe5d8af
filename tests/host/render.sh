#!/usr/bin/env bash
# tessaly-render, the offline renderer: clear errors with a non-zero exit for unreadable input and bad
# arguments; renders keep length, channel count and rate; the low-latency mode's delay is compensated
# so the output lines up with the input.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"

require_built RENDER 'tools/render/tessaly-render'
require_tool sox

# expect_error "description" EXIT_CODE MESSAGE_PART args...
expect_error() {
  local what="$1" code="$2" part="$3"; shift 3
  local output rc
  output="$("$RENDER" "$@" 2>&1)"; rc=$?
  if [[ $rc -eq $code && "$output" == *"$part"* ]]; then
    pass "$what"
  else
    fail "$what: exit $rc (wanted $code), output: $output"
  fi
}

out="$TEST_TMP/out.wav"
echo "not audio" >"$TEST_TMP/text.wav"
sox -n -r 48000 -c 4 "$TEST_TMP/quad.wav" synth 0.1 sine 440

expect_error "missing input" 1 "cannot read" "$TEST_TMP/missing.wav" "$out"
expect_error "input that is not audio" 1 "cannot read" "$TEST_TMP/text.wav" "$out"
expect_error "four-channel input" 1 "only mono and stereo" "$TEST_TMP/quad.wav" "$out"
expect_error "unknown parameter" 2 "unknown parameter" "$CLIP" "$out" --set loudness=3
expect_error "value out of range" 2 "outside" "$CLIP" "$out" --set strength=250
expect_error "unknown choice text" 2 "not a choice" "$CLIP" "$out" --set latency_mode=MEDIUM
expect_error "block size 0" 2 "--block" "$CLIP" "$out" --block 0
expect_error "missing preset file" 2 "cannot read preset" "$CLIP" "$out" --preset "$TEST_TMP/none.tslpreset"
expect_error "output over input" 2 "overwrite" "$CLIP" "$CLIP"
# Files named like a preset that are no preset: refused within a second, not read through or waited on.
mkfifo "$TEST_TMP/fifo.tslpreset"
{ printf 'strength=70\n'; head -c 2000000 /dev/zero | tr '\0' ' '; } >"$TEST_TMP/huge.tslpreset"
for name in fifo huge; do
  started=$(date +%s%N)
  output="$(timeout 10 "$RENDER" "$CLIP" "$out" --preset "$TEST_TMP/$name.tslpreset" 2>&1)"; rc=$?
  elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
  if [[ $rc -eq 2 && "$output" == *"cannot read preset"* && $elapsed_ms -lt 1000 ]]; then
    pass "$name preset refused in $elapsed_ms ms"
  else
    fail "$name preset: exit $rc after $elapsed_ms ms, output: $output"
  fi
done
check "no output left behind by failed runs" test ! -e "$out"

# Shapes: mono 48 kHz, stereo 48 kHz, mono 96 kHz, stereo 44.1 kHz, mono 88.2 kHz, stereo 32 kHz (passed
# through untouched), odd blocks.
sox "$CLIP" "$TEST_TMP/stereo48.wav" remix 1 1v0.7
sox "$CLIP" -r 96000 "$TEST_TMP/mono96.wav"
sox "$CLIP" -r 44100 "$TEST_TMP/stereo44.wav" remix 1 1
sox "$CLIP" -r 88200 "$TEST_TMP/mono88.wav"
sox "$CLIP" -r 32000 "$TEST_TMP/stereo32.wav" remix 1 1
cases=(
  "mono48|$CLIP|--set strength=100"
  "stereo48|$TEST_TMP/stereo48.wav|--program 0 --set strength=100 --block 333"
  "mono96|$TEST_TMP/mono96.wav|--set engine_type=1 --set strength=80 --block 1024"
  "low48|$CLIP|--set latency_mode=LOW --set strength=100 --block 97"
  "stereo44|$TEST_TMP/stereo44.wav|--set strength=100"
  "mono88|$TEST_TMP/mono88.wav|--set latency_mode=LOW --set strength=100 --block 441"
  "stereo32|$TEST_TMP/stereo32.wav|--set strength=100"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name input args <<<"$row"
  rm -f "$out"
  # shellcheck disable=SC2086
  if msg="$("$RENDER" "$input" "$out" $args --quiet 2>&1)"; then
    check "$name: keeps length, channels and rate" same_shape "$input" "$out"
    check "$name: output finite and audible" finite_and_audible "$out"
    check "$name: says where it wrote" grep -qF "$out" <<<"$msg"
  else
    fail "$name: render failed: $msg"
  fi
done

# At an unsupported rate the plug-in passes audio through: the render must be the input itself. The
# 44.1 kHz family is processed.
"$RENDER" "$TEST_TMP/stereo32.wav" "$out" --set strength=100 --quiet >/dev/null 2>&1
diff32="$(rms_of_difference "$out" "$TEST_TMP/stereo32.wav")"
check "32 kHz passes through unchanged (difference RMS $diff32)" less_than "$diff32" 0.0001
"$RENDER" "$TEST_TMP/stereo44.wav" "$out" --set strength=100 --quiet >/dev/null 2>&1
diff44="$(rms_of_difference "$out" "$TEST_TMP/stereo44.wav")"
check "44.1 kHz is processed (difference RMS $diff44)" less_than 0.0001 "$diff44"

# Latency compensation: at strength 0 the low-latency path is the input delayed by its reported
# latency; once that is compensated the output must match the input, not a shifted copy of it.
"$RENDER" "$CLIP" "$out" --set latency_mode=LOW --set strength=0 --quiet >"$TEST_TMP/low.txt" 2>&1
cat "$TEST_TMP/low.txt"
in_rms="$(rms_of "$CLIP")"
residual="$(rms_of_difference "$out" "$CLIP")"
check "LOW mode output aligned with the input (residual RMS $residual vs input $in_rms)" \
  less_than "$residual" "$(awk -v r="$in_rms" 'BEGIN { print r * 0.1 }')"

# A preset file is applied (its low-latency mode shows in the reported latency), and renders exactly as
# the same values given with --set.
printf '# test preset\nversion=3\nLATENCY_MODE = 1\nengine_type=1\nstrength = 65,5 # comma\nunknown=3\n' \
  >"$TEST_TMP/p.tslpreset"
preset_msg="$("$RENDER" "$CLIP" "$TEST_TMP/preset.wav" --preset "$TEST_TMP/p.tslpreset" --quiet 2>&1)"
"$RENDER" "$CLIP" "$TEST_TMP/sets.wav" --set latency_mode=1 --set engine_type=1 --set strength=65.5 --quiet >/dev/null 2>&1
check "preset file sets the low-latency mode ($preset_msg)" grep -qF "latency 127 samples" <<<"$preset_msg"
check "preset file renders as the same --set values" \
  less_than "$(rms_of_difference "$TEST_TMP/preset.wav" "$TEST_TMP/sets.wav")" 0.000001

# A bounce is reproducible: the same input renders to the same bytes, also while other processes keep
# both cores busy (the audio thread waits for every hop's result instead of going on without it).
for _ in 1 2; do (while :; do :; done) & done
burners="$(jobs -p)"
"$RENDER" "$CLIP" "$TEST_TMP/load1.wav" --set engine_type=1 --set strength=100 --block 64 --quiet >"$TEST_TMP/load1.txt" 2>&1
"$RENDER" "$CLIP" "$TEST_TMP/load2.wav" --set engine_type=1 --set strength=100 --block 64 --quiet >"$TEST_TMP/load2.txt" 2>&1
# shellcheck disable=SC2086
kill $burners 2>/dev/null
wait $burners 2>/dev/null
check "two bounces under load are bit-identical" cmp -s "$TEST_TMP/load1.wav" "$TEST_TMP/load2.wav"
check "no hop went without the network's result" bash -c "! grep -q 'did not answer' '$TEST_TMP/load1.txt' '$TEST_TMP/load2.txt'"

finish
