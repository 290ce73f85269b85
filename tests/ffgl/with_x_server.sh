#!/usr/bin/env bash
# with_x_server.sh <command...>: runs the command with DISPLAY set to a private Xvfb
# server, started for it and stopped after it (wine's OpenGL goes through the X server's
# GLX, Mesa's software renderer on a machine with no GPU). Xvfb picks a free display
# number itself, so several of these can run at once.
set -euo pipefail
fifo_dir="$(mktemp -d)"
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp 3>"$fifo_dir/display" >"$fifo_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
stop() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$fifo_dir"
}
trap stop EXIT
display=""
if ! read -r -t 30 display <"$fifo_dir/display" || [ -z "$display" ]; then
  echo "with_x_server.sh: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$display" "$@"
