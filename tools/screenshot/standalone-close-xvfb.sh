#!/usr/bin/env bash
# Checks that the Standalone quits when its window is closed, both ways a desktop closes it:
#   wm     - the window manager's close (WM_DELETE_WINDOW, also sent by Alt+F4 and task bars)
#   button - a real mouse click (XTest) on the close button of the window's own title bar
#   tools/screenshot/standalone-close-xvfb.sh [BUILD_DIR]
# Exits non-zero when the app is still running two seconds after a close.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
app="$build/Tessaly_artefacts/Release/Standalone/Tessaly"
[[ -x "$app" ]] || { echo "no Standalone binary at $app" >&2; exit 1; }

# Xlib through ctypes: intern the atoms a window manager would have made before any client starts,
# send WM_DELETE_WINDOW, or click with XTest.
x11() {
  python3 - "$@" <<'PY'
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong; x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]; x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
atom = lambda n: x.XInternAtom(d, n, 0)
if sys.argv[1] == "atoms":
    for n in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING", b"_MOTIF_WM_HINTS"):
        atom(n)
elif sys.argv[1] == "delete":
    class Msg(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
    class Event(ctypes.Union):
        _fields_ = [("xclient", Msg), ("pad", ctypes.c_long * 24)]
    e = Event(); e.xclient.type = 33; e.xclient.window = int(sys.argv[2], 0)
    e.xclient.message_type = atom(b"WM_PROTOCOLS"); e.xclient.format = 32; e.xclient.l[0] = atom(b"WM_DELETE_WINDOW")
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
else:
    t = ctypes.cdll.LoadLibrary("libXtst.so.6")
    t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    t.XTestFakeMotionEvent(d, -1, int(sys.argv[2]), int(sys.argv[3]), 0); x.XFlush(d); time.sleep(0.3)
    for down in (1, 0):
        t.XTestFakeButtonEvent(d, 1, down, 0); x.XFlush(d); time.sleep(0.1)
x.XSync(d, 0)
PY
}

failures=0
for way in wm button; do
  display=":$((90 + RANDOM % 400))"
  home="$(mktemp -d)"
  # -noreset keeps the interned atoms alive between the clients.
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  DISPLAY="$display" x11 atoms
  HOME="$home" DISPLAY="$display" "$app" >/dev/null 2>&1 &
  app_pid=$!
  sleep "${TESSALY_SCREENSHOT_WAIT:-5}"

  line="$(DISPLAY="$display" xwininfo -root -tree | grep '"Tessaly"' | head -n 1)"
  window="$(awk '{print $1}' <<<"$line")"
  read -r w h x y < <(grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' <<<"$line" | head -n 1 | tr 'x+' '  ')
  if [[ "$way" == wm ]]; then
    DISPLAY="$display" x11 delete "$window"
  else
    DISPLAY="$display" x11 click $((x + w - 14)) $((y + 12)) # the right-most title-bar button
  fi

  for _ in $(seq 20); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "$way: still running after the close"
    failures=$((failures + 1))
    kill "$app_pid"
  else
    echo "$way: quit"
  fi
  wait "$app_pid" 2>/dev/null || true
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$home"
done
exit "$failures"
