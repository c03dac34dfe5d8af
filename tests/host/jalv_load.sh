#!/usr/bin/env bash
# The LV2 bundle in jalv, an independent LV2 host, running for a few seconds on a private JACK server
# with the dummy driver (no sound card): it must instantiate, register its ports, show the eight
# parameters, take audio from the dummy capture ports and exit cleanly at the end of its input.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"

require_built LV2 'Tessaly_artefacts/*/LV2/Tessaly.lv2'
for tool in jackd jalv jack_wait jack_lsp jack_connect; do require_tool "$tool"; done

uri="$(sed -n 's/^<\([^>]*\)>$/\1/p' "$LV2/manifest.ttl" | head -n 1)"
server="tessaly-test-$$-$RANDOM"
client="tessaly-jalv"
export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
export LV2_PATH="$(dirname "$LV2")"

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$TEST_TMP/jackd.log" 2>&1 &
jackd_pid=$!
cleanup_hooks+=("kill $jackd_pid 2>/dev/null; wait $jackd_pid 2>/dev/null")

if ! jack_wait -w -t 10 >/dev/null 2>&1; then
  cat "$TEST_TMP/jackd.log"; echo "FAIL: the dummy JACK server did not start"; exit 1
fi
pass "dummy JACK server $server is up"

# jalv reads commands from stdin and exits at its end; the plug-in runs in JACK's process callback
# meanwhile, fed from the dummy capture ports.
{
  sleep 2
  jack_lsp >"$TEST_TMP/ports.txt" 2>/dev/null
  for ch in 1 2; do jack_connect "system:capture_$ch" "$client:audio_in_$ch" 2>/dev/null; done
  jack_connect "$client:audio_out_1" system:playback_1 2>/dev/null
  sleep 2
  echo controls
  sleep 0.5
} | timeout 30 jalv -x -n "$client" "$uri" >"$TEST_TMP/jalv.log" 2>&1
rc=$?
cat "$TEST_TMP/jalv.log"

check "jalv exits cleanly (rc $rc)" test "$rc" -eq 0
check "jalv loaded $uri" grep -qF "Plugin:       $uri" "$TEST_TMP/jalv.log"
for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
  check "JACK port $client:$port registered" grep -qxF "$client:$port" "$TEST_TMP/ports.txt"
done
for id in strength engine_type dereverb_amount smooth_mul voice_mode latency_mode drv_boost balance; do
  check "jalv lists parameter $id" grep -qE "^(> )*[a-z]+_$id = " "$TEST_TMP/jalv.log"
done
check "no errors from jalv" bash -c "! grep -qiE 'error|fail|crash' '$TEST_TMP/jalv.log'"
check "JACK server still running" kill -0 "$jackd_pid"

finish
