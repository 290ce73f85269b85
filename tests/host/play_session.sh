#!/usr/bin/env bash
# One `qelfx play` session on the X display in $DISPLAY (an Xvfb of xvfb-run), driven as a
# person would: it waits for the window, lets it play for a moment, presses KEYS in it
# (xdotool key names, separated by spaces), grabs the window's picture into CAPTURE as raw
# R, G, B bytes when CAPTURE is not "-", and closes it with Escape.
#   play_session.sh QELFX CAPTURE KEYS PLAY_ARGUMENTS...
# Prints the window's size ("window WxH"); its exit status is qelfx's. Every tool call has
# a time limit, so that a hung window fails the test instead of stalling it.
set -u
qelfx="$1" capture="$2" keys="$3"
shift 3

"$qelfx" play "$@" &
pid=$!
fail() {
  echo "play_session: $*" >&2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 99
}

window="$(timeout 30 xdotool search --sync --onlyvisible --name '^qelfx play ' 2>/dev/null | head -n 1)"
[ -n "$window" ] || fail "no qelfx play window within 30 s"
sleep 2  # the effect builds up over the first frames
for key in $keys; do
  timeout 10 xdotool key --window "$window" "$key" || fail "xdotool cannot press $key"
  sleep 0.1
done
sleep 1
geometry="$(timeout 10 xdotool getwindowgeometry --shell "$window")" || fail "no window geometry"
eval "$geometry"
echo "window ${WIDTH}x${HEIGHT}"
if [ "$capture" != "-" ]; then
  timeout 30 ffmpeg -nostdin -v error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" \
    -i "$DISPLAY+$X,$Y" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$capture" ||
    fail "ffmpeg cannot grab the window"
fi
timeout 10 xdotool key --window "$window" Escape || fail "xdotool cannot press Escape"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "qelfx play did not end on Escape"
wait "$pid"
