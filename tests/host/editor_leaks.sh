#!/usr/bin/env bash
# The editor opened and closed a hundred times (and rendered) leaves nothing behind: the plug-in test
# binary runs that test under LeakSanitizer (preloaded, no special build needed), which fails on any
# unreachable allocation at exit.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"

require_built TESTS 'tests/tessaly_plugin_tests'
lsan="$(gcc -print-file-name=liblsan.so 2>/dev/null)"
if [[ ! -e "$lsan" ]]; then
  echo "FAIL: liblsan.so not found (part of gcc)"; exit 1
fi

output="$(LD_PRELOAD="$lsan" LSAN_OPTIONS=detect_leaks=1:exitcode=23 \
  "$TESTS" --gtest_filter='EditorInteraction.OpenAndCloseHundredTimes' 2>&1)"
rc=$?
if [[ $rc -eq 0 && "$output" == *"[  PASSED  ] 1 test"* ]]; then
  pass "100 editors opened and closed without a leak"
else
  fail "exit $rc: $(grep -E 'SUMMARY|FAILED|leak' <<<"$output" | head -5)"
fi

finish
