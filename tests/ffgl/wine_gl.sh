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
source "$here/../harness/private_xvfb.sh"
source "$here/../windows/wine_env.sh"
finish() {
  qel_wine_stop || true
  qel_xvfb_stop
  rm -rf "$work"
}
trap finish EXIT
qel_xvfb_start "$work" 320x240x24 || { echo "wine_gl.sh: no X display" >&2; exit 1; }
qel_wine_start "$work" win64
"$here/../windows/run_wine.sh" "$@"
