#!/usr/bin/env bash
# One `qelfx play` session on an X display of its own (a private Xvfb), driven as a person
# would: it waits for the window, lets it play for a moment, presses KEYS in it (xdotool
# key names, separated by spaces), grabs the window's picture into CAPTURE as raw R, G, B
# bytes when CAPTURE is not "-", and closes it with Escape.
#   play_session.sh QELFX CAPTURE KEYS PLAY_ARGUMENTS...
# Prints the window's size ("window WxH"); its exit status is qelfx's (99: the session
# itself failed). Every tool call has a time limit, so that a hung window fails the test
# instead of stalling it. The keys go to the window of the qelfx started here, found by
# its process id: never to another program's window.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
qelfx="$1" capture="$2" keys="$3"
shift 3
work="$(mktemp -d)"
pid=""
source "$here/../harness/private_xvfb.sh"
finish() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  qel_xvfb_stop
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 124' TERM
qel_xvfb_start "$work" 1280x1024x24 || { echo "play_session: no X display" >&2; exit 99; }

"$qelfx" play "$@" &
pid=$!
fail() {
  echo "play_session: $*" >&2
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  else
    wait "$pid"
    echo "play_session: qelfx play had ended by then, exit status $?" >&2
  fi
  pid=""
  exit 99
}

window="$(timeout 30 xdotool search --sync --onlyvisible --all --pid "$pid" --name '^qelfx play ' 2>/dev/null | head -n 1)"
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
# Escape ends qelfx at once: its window may be gone before xdotool's last request for the
# key (the release) reaches the server, and xdotool then fails with BadWindow for a key
# that did its work. Whether qelfx ends is what tells.
escape="$(timeout 10 xdotool key --window "$window" Escape 2>&1)"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "qelfx play did not end on Escape${escape:+: $escape}"
wait "$pid"
status=$?
pid=""
exit "$status"
