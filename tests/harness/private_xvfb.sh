# Sourced by test scripts that need an X display of their own.
#   qel_xvfb_start WORK SCREEN   starts Xvfb with one screen of SCREEN (e.g. 320x240x24),
#                                sets DISPLAY to it, keeps its log in WORK/xvfb.log
#   qel_xvfb_stop                ends it (safe to call when it never started)
# Xvfb picks the display number itself (-displayfd): it binds the first free display
# and only then writes its number, so parallel tests cannot end up on the same server.
# Choosing the number outside the server (as xvfb-run -a does, by the lock files in /tmp)
# leaves a moment in which two starts see the same number free.
qel_xvfb_pid=""

qel_xvfb_start() {
  local work="$1" screen="$2" display=""
  mkfifo "$work/xvfb.display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/xvfb.display" \
    >"$work/xvfb.log" 2>&1 &
  qel_xvfb_pid=$!
  # The read ends at the number, or at once when Xvfb exits without one.
  if ! read -r -t 30 display <"$work/xvfb.display" || [ -z "$display" ]; then
    echo "Xvfb did not start (package xvfb):" >&2
    cat "$work/xvfb.log" >&2
    qel_xvfb_stop
    return 1
  fi
  export DISPLAY=":$display"
}

qel_xvfb_stop() {
  [ -n "$qel_xvfb_pid" ] || return 0
  kill "$qel_xvfb_pid" 2>/dev/null || true
  wait "$qel_xvfb_pid" 2>/dev/null || true
  qel_xvfb_pid=""
}
