#!/usr/bin/env bash
# The LV2 bundle's Turtle files against the installed LV2 vocabularies (lv2_validate, which runs
# sord_validate). Every finding must be on the accepted list below; all of them stem from the files
# JUCE 7.0.5's LV2 client generates for every plug-in, which this project does not write:
#   - doap:maintainer / doap:release on the plug-in, which JUCE does not also declare a doap:Project;
#   - the UI's ui:noUserResize given as extension data and opts:interface as an optional feature;
#   - lv2:portProperty lv2:enumeration on patch parameters (the property is defined for ports);
#   - the factory programs as presets whose state key <URI:Program> has no definition or label.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"

require_built LV2 'Tessaly_artefacts/*/LV2/Tessaly.lv2'
require_tool lv2_validate
require_tool sord_validate

uri="$(sed -n 's/^<\([^>]*\)>$/\1/p' "$LV2/manifest.ttl" | head -n 1)"
[[ -n "$uri" ]] || { echo "FAIL: no plug-in URI in $LV2/manifest.ttl"; exit 1; }

ttl_files=("$LV2"/*.ttl)
check "bundle has manifest.ttl and dsp.ttl" test -f "$LV2/manifest.ttl" -a -f "$LV2/dsp.ttl"

report="$TEST_TMP/lv2_validate.txt"
lv2_validate "${ttl_files[@]}" >"$report" 2>&1
summary="$(grep -E '^Found [0-9]+ errors' "$report")"
echo "lv2_validate: ${summary:-no summary line}"
check "lv2_validate checked the bundle" grep -qE 'checked [1-9][0-9]* restrictions' "$report"

# One line per finding: message | subject | predicate | object, with the plug-in URI shortened to
# PLUGIN and blank nodes to _.
findings="$(awk -v uri="$uri" '
  function flush() { if (msg != "") print msg " | " s[1] " | " s[2] " | " s[3]; msg = ""; n = 0 }
  /^error: / { flush(); msg = substr($0, 8); next }
  /^(Found|Skipping) / { flush(); next }
  msg != "" && NF > 0 { t = $1; if (t ~ /^b[0-9]+$/) t = "_"; s[++n] = t }
  END { flush() }' "$report" | sed "s|$uri|PLUGIN|g")"

accepted=(
  '^Subject not in domain <http://usefulinc.com/ns/doap#Project> \| PLUGIN \| http://usefulinc.com/ns/doap#(maintainer|release) \| _$'
  '^Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData> \| PLUGIN:UI \| http://lv2plug.in/ns/lv2core#extensionData \| http://lv2plug.in/ns/extensions/ui#noUserResize$'
  '^Object not in range <http://lv2plug.in/ns/lv2core#Feature> \| PLUGIN:UI \| http://lv2plug.in/ns/lv2core#optionalFeature \| http://lv2plug.in/ns/ext/options#interface$'
  '^Subject not in domain <http://lv2plug.in/ns/lv2core#Port> \| PLUGIN:(engine_type|voice_mode|latency_mode|drv_boost) \| http://lv2plug.in/ns/lv2core#portProperty \| http://lv2plug.in/ns/lv2core#enumeration$'
  '^Use of undefined property \| _ \| PLUGIN:Program \| [0-9]+$'
  '^Property <PLUGIN:Program> has no label \| _ \| PLUGIN:Program \| [0-9]+$'
)

accepted_count=0
while IFS= read -r finding; do
  [[ -n "$finding" ]] || continue
  ok=0
  for pattern in "${accepted[@]}"; do
    if [[ "$finding" =~ $pattern ]]; then ok=1; break; fi
  done
  if ((ok)); then accepted_count=$((accepted_count + 1)); else fail "lv2_validate: $finding"; fi
done <<<"$findings"
echo "accepted findings from JUCE's generated files: $accepted_count"

if ((failures > 0)); then
  echo "--- full lv2_validate report ---"; cat "$report"
fi
finish
