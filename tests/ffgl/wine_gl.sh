#!/usr/bin/env bash
# wine_gl.sh <program.exe> [arguments]: runs a 64-bit Windows program under wine64 with
# OpenGL. wine's OpenGL goes through the X server's GLX (Mesa's software renderer on a
# machine with no GPU), and a wine prefix takes its display driver when it is set up, so
# this starts a private Xvfb (which picks a free display number itself) and a wine prefix
# of its own set up with that display (tests/windows/wine_env.sh), runs the program, then
# ends both. The other Windows tests keep their display-less prefix, where message boxes
# return at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
source "$here/../windows/wine_env.sh"
finish() {
  qel_wine_stop || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
display=""
if ! read -r -t 30 display <"$work/display" || [ -z "$display" ]; then
  echo "wine_gl.sh: Xvfb did not start (package xvfb):" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
qel_wine_start "$work" win64
"$here/../windows/run_wine.sh" "$@"
