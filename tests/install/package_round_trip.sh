#!/usr/bin/env bash
# The Debian package on this machine, as a user gets it:
#
#   tests/install/package_round_trip.sh BUILD_DIR      (as root, or with sudo)
#
# cpack makes the package from BUILD_DIR; apt-get installs it; FFmpeg, GStreamer and MLT
# render a clip through the installed frei0r module of QelInferno1 with no FREI0R_PATH
# (and a fresh HOME, so that nothing in ~/.frei0r-1 or a cached registry stands in for
# it), and qelfx, found on the PATH, renders it through the installed FreeFrame plug-in.
# Every render must show the fire: the clip goes in grey, so no pixel of it is
# fire-coloured, and at least half of the last frame of each render must be. Then apt-get
# removes the package and every path it installed must be gone (directories that other
# packages own excepted), and purges it. Every tool runs under a time limit; the package
# is removed whatever happens.
set -euo pipefail

build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

width=320  # a multiple of 16: FFmpeg 5.1 pads the rows of other widths
height=240
frames=20
frame_bytes=$((width * height * 3))

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work="$(mktemp -d)"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    echo "removing (purging) qel-effects after a failure"
    $sudo env DEBIAN_FRONTEND=noninteractive timeout -k 10 300 apt-get purge -y qel-effects \
      >"$work/cleanup.log" 2>&1 || { cat "$work/cleanup.log" >&2; echo "FAIL: could not purge qel-effects" >&2; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# step SECONDS WHAT COMMAND...: runs COMMAND with its output in a log; a failure or a run
# over the time limit is one line (with the log's end above it).
step() {
  local seconds=$1 what=$2 status=0
  shift 2
  timeout -k 10 "$seconds" "$@" >"$work/step.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$work/step.log" >&2
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      fail "$what did not finish within $seconds s (stopped)"
    fi
    fail "$what failed (exit status $status)"
  fi
}

# The hosts run as a user's shell would start them: the system PATH, no FREI0R_PATH, a
# HOME of their own.
mkdir -p "$work/home"
as_user=(env -u FREI0R_PATH HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache"
         PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

# fire_share FILE: the percentage of the last frame's pixels (packed R, G, B) that are
# fire-coloured (red at least 64 above blue, green between them); FILE must hold whole
# frames, at least one.
fire_share() {
  local size
  size=$(stat -c %s "$1")
  if [ "$size" -eq 0 ] || [ $((size % frame_bytes)) -ne 0 ]; then
    fail "$1 holds $size bytes, not whole ${width}x${height} RGB frames"
  fi
  tail -c "$frame_bytes" "$1" | od -An -v -tu1 -w3 |
    awk '{ n++; if ($1 - $3 >= 64 && $1 >= $2 && $2 >= $3) fire++ } END { print int(100 * fire / n) }'
}

# check_fire WHAT FILE: the render of WHAT in FILE shows the fire.
check_fire() {
  local share
  share=$(fire_share "$2") || exit 1
  echo "$1: $share% of the last frame fire-coloured"
  [ "$share" -ge 50 ] || fail "$1 did not set the picture on fire: $share% of its last frame fire-coloured, want at least 50%"
}

echo "-- preconditions"
if dpkg-query -W -f '${Status}' qel-effects 2>/dev/null | grep -q ' installed$'; then
  fail "qel-effects is already installed here; remove it (apt-get remove qel-effects) before this test"
fi
for dir in /usr/lib/frei0r-1 /usr/local/lib/frei0r-1 /usr/lib/x86_64-linux-gnu/frei0r-1 \
    /usr/lib64/frei0r-1 /usr/local/lib64/frei0r-1; do
  [ ! -e "$dir/qelinferno1.so" ] || fail "$dir/qelinferno1.so, from outside the package, would stand in for it"
done
qelfx_path="$("${as_user[@]}" sh -c 'command -v qelfx' || true)"
[ -z "$qelfx_path" ] || fail "a qelfx is on the PATH already: $qelfx_path"

echo "-- package"
rm -f "$build"/qel-effects_*.deb
(cd "$build" && step 600 "cpack -G DEB" cpack -G DEB)
packages=("$build"/qel-effects_*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single qel-effects_*.deb in $build"
deb="${packages[0]}"
version="$(dpkg-deb -f "$deb" Version)"
[ "$("$build/bin/qelfx" --version)" = "qelfx $version" ] ||
  fail "the package is version $version, but qelfx --version says \"$("$build/bin/qelfx" --version)\""
echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"

echo "-- install"
installed=1
step 600 "apt-get install $(basename "$deb")" \
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"
dpkg-query -W -f '${Status}' qel-effects | grep -q ' installed$' || fail "qel-effects is not installed after apt-get install"
dpkg -L qel-effects >"$work/files"
for path in /usr/bin/qelfx /usr/lib/freeframe/QelInferno1.so /usr/lib/frei0r-1/qelinferno1.so \
    /usr/share/doc/qel-effects/LICENSE /usr/share/doc/qel-effects/CHANGELOG.md \
    /usr/share/doc/qel-effects/README.md /usr/share/doc/qel-effects/media/README.md; do
  grep -qx "$path" "$work/files" && [ -f "$path" ] || fail "the package did not install $path"
done

echo "-- renders, no FREI0R_PATH"
# The street clip in grey: not one fire-coloured pixel goes in.
step 120 "ffmpeg (making the input clip)" ffmpeg -nostdin -y -i "$source_dir/media/street.avi" \
  -vf "scale=${width}:${height},format=gray,format=yuv420p" -frames:v "$frames" "$work/in.y4m"
step 120 "ffmpeg (decoding the input clip)" ffmpeg -nostdin -y -i "$work/in.y4m" \
  -f rawvideo -pix_fmt rgb24 "$work/in.rgb"
share=$(fire_share "$work/in.rgb") || exit 1
[ "$share" -eq 0 ] || fail "the grey input clip has fire-coloured pixels ($share%)"

step 120 "ffmpeg -vf frei0r=qelinferno1" "${as_user[@]}" ffmpeg -nostdin -y -i "$work/in.y4m" \
  -vf frei0r=qelinferno1 -f rawvideo -pix_fmt rgb24 "$work/ffmpeg.rgb"
check_fire "ffmpeg -vf frei0r=qelinferno1" "$work/ffmpeg.rgb"

step 120 "gst-launch-1.0 ... frei0r-filter-qelinferno1" "${as_user[@]}" gst-launch-1.0 -q \
  filesrc location="$work/in.y4m" ! y4mdec ! videoconvert ! frei0r-filter-qelinferno1 \
  ! videoconvert ! video/x-raw,format=RGB ! filesink location="$work/gst.rgb"
check_fire "gst-launch-1.0 frei0r-filter-qelinferno1" "$work/gst.rgb"

# MLT 7.12's avformat consumer (Debian 12) now and then ends its thread at once after
# starting, before the first frame: melt then either exits with nothing written or waits
# for ever (here in about 1 of 100 runs, as often with no filter in the chain as with
# ours). The time limit turns the wait into a failure, and an empty file is named as such.
step 120 "melt -filter frei0r.qelinferno1" "${as_user[@]}" melt -quiet "$work/in.y4m" \
  -filter frei0r.qelinferno1 -consumer "avformat:$work/melt.rgb" f=rawvideo pix_fmt=rgb24 \
  real_time=-1
[ -s "$work/melt.rgb" ] ||
  fail "melt exited without writing a frame (MLT's avformat consumer stopped before its first frame)"
check_fire "melt -filter frei0r.qelinferno1" "$work/melt.rgb"

qelfx_path="$("${as_user[@]}" sh -c 'command -v qelfx' || true)"
[ "$qelfx_path" = /usr/bin/qelfx ] || fail "qelfx on the PATH is \"$qelfx_path\", not /usr/bin/qelfx"
step 60 "qelfx --version" "${as_user[@]}" qelfx --version
[ "$(cat "$work/step.log")" = "qelfx $version" ] ||
  fail "the installed qelfx --version says \"$(cat "$work/step.log")\", not \"qelfx $version\""
step 60 "qelfx info QelInferno1" "${as_user[@]}" qelfx info QelInferno1
grep -qx ' *file  */usr/lib/freeframe/QelInferno1\.so' "$work/step.log" ||
  fail "the installed qelfx did not take QelInferno1 from /usr/lib/freeframe: $(grep ' file ' "$work/step.log")"
step 60 "qelfx list" "${as_user[@]}" qelfx list
listed="$(grep -c '^kv[0-9]' "$work/step.log" || true)"
[ "$listed" -eq 6 ] || fail "the installed qelfx lists $listed plug-ins, not the six"
step 120 "qelfx render QelInferno1" "${as_user[@]}" qelfx render QelInferno1 -i "$work/in.y4m" \
  -o "$work/qelfx.mkv"
step 120 "ffmpeg (decoding qelfx's render)" ffmpeg -nostdin -y -i "$work/qelfx.mkv" \
  -f rawvideo -pix_fmt rgb24 "$work/qelfx.rgb"
check_fire "qelfx render QelInferno1" "$work/qelfx.rgb"

echo "-- remove"
step 600 "apt-get remove qel-effects" \
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y qel-effects
if dpkg-query -W -f '${Status}' qel-effects 2>/dev/null | grep -q ' installed$'; then
  fail "qel-effects is still installed after apt-get remove"
fi
left=0
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi  # another package's too
  echo "left behind: $path" >&2
  left=$((left + 1))
done <"$work/files"
[ "$left" -eq 0 ] || fail "$left path(s) of qel-effects left after removal"
# The package has no configuration files; dpkg keeps a record of a removed package that
# has maintainer scripts until it is purged.
step 300 "apt-get purge qel-effects" \
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y qel-effects
installed=0
! dpkg-query -W qel-effects >/dev/null 2>&1 || fail "dpkg still knows qel-effects after apt-get purge"
echo "package round trip: installed $(grep -c . "$work/files") paths, rendered in ffmpeg, gst-launch-1.0, melt and qelfx, removed all, purged"
