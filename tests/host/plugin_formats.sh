#!/usr/bin/env bash
# The built VST3 and LV2 bundles in a real host (tessaly-host, JUCE's format hosting): the eight
# parameters with their IDs, names, ranges and default texts; processing a file keeps its shape;
# the state survives a save/restore into a second instance; the reported latency follows the mode.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"

require_built HOST 'tools/host/tessaly-host_artefacts/*/tessaly-host'
require_built VST3 'Tessaly_artefacts/*/VST3/Tessaly.vst3'
require_built LV2 'Tessaly_artefacts/*/LV2/Tessaly.lv2'
require_tool sox

ORDER=(strength engine_type dereverb_amount smooth_mul voice_mode latency_mode drv_boost balance)

# Expected fields per format and ID. VST3 shows the plug-in's own value texts; LV2 hosts see plain
# numbers for continuous parameters and the choice labels of enumerations.
declare -A EXPECT=(
  [VST3:strength]="name=Strength min=0.0 max=100.0 default=0.0"
  [VST3:engine_type]="name=Engine steps=2 default=LOW_CPU choices=LOW_CPU|HIGH_CPU"
  [VST3:dereverb_amount]="name=Dereverb min=0_% max=100_% default=0_%"
  [VST3:smooth_mul]="name=Smooth max=4.0 default=1.0"
  [VST3:voice_mode]="name=Voice_Mode steps=2 default=SPEAK choices=SPEAK|SING"
  [VST3:latency_mode]="name=Latency steps=2 default=ZERO choices=ZERO|LOW"
  [VST3:drv_boost]="name=Dereverb_Boost steps=3 default=OFF choices=OFF|+150|+200"
  [VST3:balance]="name=Balance min=DNS max=DRV default=MID"
  [LV2:strength]="name=Strength min=0 max=100 default=0"
  [LV2:engine_type]="name=Engine steps=2 default=LOW_CPU choices=LOW_CPU|HIGH_CPU"
  [LV2:dereverb_amount]="name=Dereverb min=0 max=100 default=0"
  [LV2:smooth_mul]="name=Smooth min=0.25 max=4 default=1"
  [LV2:voice_mode]="name=Voice_Mode steps=2 default=SPEAK choices=SPEAK|SING"
  [LV2:latency_mode]="name=Latency steps=2 default=ZERO choices=ZERO|LOW"
  # JUCE 7.0.5's LV2 export gives the three-way choice scale points 0, 0.5, 1 on a 0..2 range, so LV2
  # hosts cannot label the middle position; the positions themselves are checked.
  [LV2:drv_boost]="name=Dereverb_Boost steps=3 min=OFF max=+200 default=OFF"
  [LV2:balance]="name=Balance min=50 max=150 default=100"
)
# Parameters the plug-in client adds on its own (bypass, program change).
HOST_ADDED='^(Bypass|Program)$'

check_list() { # check_list FORMAT BUNDLE
  local format="$1" bundle="$2" listing
  if ! listing="$("$HOST" list "$bundle" 2>&1)"; then
    fail "$format: tessaly-host list failed: $listing"; return
  fi
  echo "$listing"

  local ids=() id line field expected
  while IFS=$'\t' read -r kind id rest; do
    [[ "$kind" == param ]] || continue
    local name; name="$(tr '\t' '\n' <<<"$rest" | sed -n 's/^name=//p')"
    if [[ -n "${EXPECT[$format:$id]+x}" ]]; then
      ids+=("$id")
    elif ! [[ "$name" =~ $HOST_ADDED ]]; then
      fail "$format: unexpected parameter $id ($name)"
    fi
  done <<<"$listing"

  for id in "${ORDER[@]}"; do
    line="$(grep -P "^param\t$id\t" <<<"$listing")" || { fail "$format: parameter $id missing"; continue; }
    for expected in ${EXPECT[$format:$id]}; do
      field="${expected//_/ }"
      if ! tr '\t' '\n' <<<"$line" | grep -qxF -- "$field"; then
        fail "$format: $id: expected \"$field\" in: $line"; continue 2
      fi
    done
    pass "$format: $id"
  done

  # VST3 keeps the declared host order (LV2 hosts list parameters by their URIs).
  if [[ "$format" == VST3 ]]; then
    check "$format: parameter order" test "${ids[*]}" == "${ORDER[*]}"
  fi
}

check_process() { # check_process FORMAT BUNDLE
  local format="$1" bundle="$2" stereo="$TEST_TMP/stereo.wav" out
  sox "$CLIP" "$stereo" remix 1 1v0.5

  for input in "$CLIP" "$stereo"; do
    out="$TEST_TMP/$format-$(basename "$input")"
    if "$HOST" process "$bundle" "$input" "$out" --set strength=100 --set engine_type=HIGH\ CPU --block 480; then
      check "$format: process $(basename "$input") keeps length, channels and rate" same_shape "$input" "$out"
      check "$format: process $(basename "$input") output is finite and audible" finite_and_audible "$out"
    else
      fail "$format: tessaly-host process $(basename "$input")"
    fi
  done
}

check_state() {
  local format="$1" bundle="$2" report
  report="$("$HOST" state "$bundle" 2>&1)"
  local rc=$?
  echo "$report"
  check "$format: state round trip" test "$rc" -eq 0 -a "$(tail -n 1 <<<"$report")" == OK
}

check_latency() {
  local format="$1" bundle="$2" zero low
  zero="$("$HOST" latency "$bundle" | awk '$1 == "latency" {print $2}')"
  low="$("$HOST" latency "$bundle" --set latency_mode=LOW | awk '$1 == "latency" {print $2}')"
  check "$format: latency 0 in ZERO mode (got $zero)" test "$zero" == 0
  check "$format: latency 127 in LOW mode (got $low)" test "$low" == 127
}

for format in VST3 LV2; do
  bundle="${!format}"
  check_list "$format" "$bundle"
  check_process "$format" "$bundle"
  check_state "$format" "$bundle"
  check_latency "$format" "$bundle"
done

finish
