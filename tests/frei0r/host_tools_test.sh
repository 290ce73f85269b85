#!/usr/bin/env bash
# The frei0r modules in the real tools, against the FreeFrame builds and as a person sees
# them.
#
#   host_tools_test.sh <check> <frei0r dir> <counter module dir> <freeframe_render> <frame_colours>
#                      <late start preload>
#
# ffmpeg, gstreamer, melt: every deliverable renders a small clip through the tool, with
# parameters set through the tool, and the frames must equal what the module must give
# for them (freeframe_render: the FreeFrame output of the channel-swapped frames, swapped
# back, with the clip's alpha); and a reddish street clip through QelInferno1 must burn in
# red, orange and yellow (frame_colours fire; the same frames read with red and blue
# exchanged must fail that check). ffmpeg also writes RGBA PNGs that stay opaque.
# melt-threads: MLT renders through one filter instance, in frame order, with
# real_time=-1 (the setting the README gives), and through several instances with
# real_time=-4 (which shows the check can see that). melt-alpha: QelStains1 composited over
# a red track: by default its dots show over black and no red; with "Effect Alpha" on its
# alpha (0) lets the red through. melt-late-start: melt writes every frame even when its
# consumer's creator is held right after the consumer's thread starts (see melt_to).
#
# Every run of a tool has a time limit: a tool that hangs fails the check at once, named.
set -euo pipefail

check=$1
frei0r_dir=$2
counter_dir=$3
render=$4
colours=$5
late_start_preload=${6:-}
limit=60  # seconds for one run of a tool; a run takes one or two here
melt_preload=""

width=96  # a multiple of 16: FFmpeg 5.1 pads the rows of other widths
height=72
frames=24
frame_bytes=$((width * height * 4))
deliverables=(QelParticles1 QelParticles2 QelParticles3 QelInferno1 QelInferno2 QelStains1)
# Parameter values in frei0r order, cycled over the parameters of each filter.
cycle=(0.3 0.85 0.05 0.6 0.95 0.15 0.5 0.7 0.4 0.25 0.9 0.1 0.65)
# The switches (frei0r booleans) are set on: 1 reaches the FreeFrame side unchanged.
switches="Flip Fire|Process Alpha|Drawing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

need() {
  command -v "$1" > /dev/null || { echo "FAIL: $1 not found (Debian package $2; ./setup.sh installs it)"; exit 1; }
}

# timed_out <status> <what>: fails the check if <status> is the one of a run that `timeout`
# ended.
timed_out() {
  if [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; then
    echo "FAIL: $2 did not finish within $limit s"
    exit 1
  fi
}

# limited <command> [argument ...]: runs the command with the time limit; fails the check
# if it does not finish in time or fails.
limited() {
  local status=0
  timeout -k 5 "$limit" "$@" || status=$?
  timed_out "$status" "$1"
  [ "$status" -eq 0 ] || { echo "FAIL: $1 failed (exit status $status)"; exit 1; }
}

need ffmpeg ffmpeg
need timeout coreutils
# A lossless clip with motion, and its frames as raw R, G, B, A for the reference.
limited ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=size=${width}x${height}:rate=25" \
  -frames:v "$frames" -c:v ffv1 -pix_fmt bgra "$work/clip.mkv"
limited ffmpeg -nostdin -loglevel error -i "$work/clip.mkv" -f rawvideo -pix_fmt rgba "$work/in.rgba"
# The street clip tinted red (a warm evening picture), lossless, and as raw R, G, B, A.
street="$(dirname "$0")/../../media/street.avi"
limited ffmpeg -nostdin -loglevel error -i "$street" -frames:v "$frames" \
  -vf "scale=${width}:${height},colorchannelmixer=rr=1:rg=0.3:rb=0.3:gr=0:gg=0.55:gb=0:br=0:bg=0:bb=0.35" \
  -c:v ffv1 -pix_fmt bgra "$work/red.mkv"
limited ffmpeg -nostdin -loglevel error -i "$work/red.mkv" -f rawvideo -pix_fmt rgba "$work/red.rgba"

module_of() { echo "$1" | tr '[:upper:]' '[:lower:]'; }

# values <deliverable>: one value per frei0r parameter, into the array `values`.
load_values() {
  mapfile -t names < <(timeout -k 5 "$limit" "$render" "$1" --names)
  [ "${#names[@]}" -gt 0 ] || { echo "FAIL: $render $1 --names gave no names"; exit 1; }
  values=()
  for ((k = 0; k < ${#names[@]}; k++)); do
    if [[ "${names[k]}" =~ ^($switches)$ ]]; then
      values+=(1)
    else
      values+=("${cycle[k % ${#cycle[@]}]}")
    fi
  done
}

reference() {
  limited "$render" "$1" "$width" "$height" "$work/in.rgba" "$work/ref.rgba" "${values[@]}"
}

# fire_check <tool> <frames.rgba>: QelInferno1 at its defaults over the red clip burns in
# fire colours, and the same frames with red and blue exchanged do not.
fire_check() {
  local said
  if ! said=$(timeout -k 5 "$limit" "$colours" fire "$width" "$height" "$2"); then
    echo "FAIL: $1: QelInferno1 on a reddish clip: $said (want red to yellow fire)"
    exit 1
  fi
  echo "ok: $1: QelInferno1 on a reddish clip burns in fire colours: $said"
  if timeout -k 5 "$limit" "$colours" fire "$width" "$height" "$2" --swapped > /dev/null; then
    echo "FAIL: $1: the fire check also passes with red and blue exchanged"
    exit 1
  fi
}

compare() {  # compare <deliverable> <tool output>
  local size
  size=$(stat -c %s "$2")
  if [ "$size" -ne $((frames * frame_bytes)) ]; then
    echo "FAIL: $1: $size bytes from the tool, want $((frames * frame_bytes))"
    exit 1
  fi
  if ! cmp -s "$work/ref.rgba" "$2"; then
    local at
    at=$(cmp "$work/ref.rgba" "$2" | awk '{print $5}' | tr -d , || true)
    echo "FAIL: $1: differs from the FreeFrame output at byte $at (frame $(((at - 1) / frame_bytes)))"
    exit 1
  fi
  echo "ok: $1 equals the FreeFrame output"
}

check_ffmpeg() {
  export FREI0R_PATH="$frei0r_dir"
  for name in "${deliverables[@]}"; do
    load_values "$name"
    reference "$name"
    # FFmpeg takes a boolean as y or n.
    local params tool_values=()
    for ((k = 0; k < ${#names[@]}; k++)); do
      if [[ "${names[k]}" =~ ^($switches)$ ]]; then tool_values+=(y); else tool_values+=("${values[k]}"); fi
    done
    params=$(IFS='|'; echo "${tool_values[*]}")
    limited ffmpeg -nostdin -loglevel error -i "$work/clip.mkv" \
      -vf "frei0r=filter_name=$(module_of "$name"):filter_params=$params" \
      -f rawvideo -pix_fmt rgba "$work/out.rgba" -y
    compare "$name" "$work/out.rgba"
  done
  limited ffmpeg -nostdin -loglevel error -i "$work/red.mkv" -vf frei0r=filter_name=qelinferno1 \
    -f rawvideo -pix_fmt rgba "$work/fire.rgba" -y
  fire_check ffmpeg "$work/fire.rgba"
  # RGBA pictures of opaque footage stay opaque, whatever the effect's own alpha.
  local module census
  for module in qelstains1 qelinferno1; do
    limited ffmpeg -nostdin -loglevel error -i "$work/red.mkv" -vf "frei0r=filter_name=$module" \
      -pix_fmt rgba "$work/$module-%02d.png" -y
    limited ffmpeg -nostdin -loglevel error -i "$work/$module-%02d.png" -f rawvideo -pix_fmt rgba \
      "$work/png.rgba" -y
    census=$(timeout -k 5 "$limit" "$colours" census "$width" "$height" "$work/png.rgba")
    read -r _ pixels _ _ _ _ _ opaque <<< "$census"
    if [ "$pixels" -ne $((frames * width * height)) ] || [ "$opaque" -ne "$pixels" ]; then
      echo "FAIL: ffmpeg: $module's RGBA PNGs of opaque footage: $census (want every pixel opaque)"
      exit 1
    fi
    echo "ok: ffmpeg: $module's RGBA PNGs of opaque footage are opaque"
  done
}

check_gstreamer() {
  need gst-launch-1.0 gstreamer1.0-tools
  # A registry of our own, so that the plug-in scan sees this FREI0R_PATH.
  export GST_REGISTRY="$work/registry.bin" FREI0R_PATH="$frei0r_dir"
  for name in "${deliverables[@]}"; do
    load_values "$name"
    reference "$name"
    # GStreamer names a frei0r parameter in lower case with '-' for spaces; a boolean is
    # true or false.
    local properties=() value
    for ((k = 0; k < ${#names[@]}; k++)); do
      value=${values[k]}
      if [[ "${names[k]}" =~ ^($switches)$ ]]; then value=true; fi
      properties+=("$(echo "${names[k]}" | tr '[:upper:] ' '[:lower:]-')=$value")
    done
    limited gst-launch-1.0 -q filesrc location="$work/in.rgba" \
      ! rawvideoparse format=rgba width=$width height=$height framerate=25/1 \
      ! "frei0r-filter-$(module_of "$name")" "${properties[@]}" \
      ! filesink location="$work/out.rgba"
    compare "$name" "$work/out.rgba"
  done
  limited gst-launch-1.0 -q filesrc location="$work/red.rgba" \
    ! rawvideoparse format=rgba width=$width height=$height framerate=25/1 \
    ! frei0r-filter-qelinferno1 ! filesink location="$work/fire.rgba"
  fire_check gstreamer "$work/fire.rgba"
}

write_profile() {
  cat > "$work/profile" << PROFILE
description=${width}x${height} test
frame_rate_num=25
frame_rate_den=1
width=$width
height=$height
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$width
display_aspect_den=$height
colorspace=601
PROFILE
}

# melt_to <output.rgba> <real_time> <melt arguments ...>: renders into raw R, G, B, A frames.
#
# MLT 7.12's avformat consumer creates its thread first and marks itself running after:
# a thread that reaches its frame loop before that mark sees a stopped consumer and writes
# nothing, and melt then either ends at once or waits forever for a stop that has already
# come (both seen on a loaded machine). So the consumer writes into a named pipe, which its
# thread opens before its loop, and the pipe is opened for reading only once melt has
# shown its transport banner, which melt prints after the start has returned. melt shows
# that banner on a terminal only: script(1) gives it one.
melt_to() {
  local out=$1 real_time=$2
  shift 2
  rm -f "$out" "$work/out.pipe" "$work/melt.log"
  mkfifo "$work/out.pipe"
  local command status=0
  command=$(printf '%q ' timeout -k 5 "$limit" env ${melt_preload:+LD_PRELOAD="$melt_preload"} \
    melt -profile "$work/profile" "$@" \
    -consumer "avformat:$work/out.pipe" f=rawvideo pix_fmt=rgba an=1 real_time="$real_time")
  SHELL=/bin/bash timeout -k 5 $((limit + 10)) script -qec "$command" /dev/null \
    < /dev/null > "$work/melt.log" 2>&1 &
  local melt_job=$!
  until grep -q -e '+-----+' "$work/melt.log"; do
    if ! kill -0 "$melt_job" 2> /dev/null; then
      wait "$melt_job" || status=$?
      timed_out "$status" melt
      cat "$work/melt.log"
      echo "FAIL: melt ended (exit status $status) before it started its consumer"
      exit 1
    fi
    sleep 0.05
  done
  timeout -k 5 "$limit" cat "$work/out.pipe" > "$out" || status=$?
  timed_out "$status" "melt's consumer (nothing opened the pipe)"
  status=0
  wait "$melt_job" || status=$?
  timed_out "$status" melt
  [ "$status" -eq 0 ] || { cat "$work/melt.log"; echo "FAIL: melt failed (exit status $status)"; exit 1; }
  [ -s "$out" ] || { cat "$work/melt.log"; echo "FAIL: melt wrote no frames"; exit 1; }
}

# melt_run <output.rgba> <melt arguments ...>: one filter instance, every frame in order.
melt_run() {
  local out=$1
  shift
  melt_to "$out" -1 "$@"
}

# melt_render <filter> <real_time> [property=value ...]: renders the clip into out.rgba.
melt_render() {
  local filter=$1 real_time=$2
  shift 2
  melt_to "$work/out.rgba" "$real_time" "$work/clip.mkv" -filter "$filter" "$@"
}

check_melt() {
  need melt melt
  write_profile
  export FREI0R_PATH="$frei0r_dir"
  for name in "${deliverables[@]}"; do
    load_values "$name"
    reference "$name"
    local properties=()  # MLT names frei0r parameters by index
    for ((k = 0; k < ${#values[@]}; k++)); do properties+=("$k=${values[k]}"); done
    melt_render "frei0r.$(module_of "$name")" -1 "${properties[@]}"
    compare "$name" "$work/out.rgba"
  done
  melt_run "$work/fire.rgba" "$work/red.mkv" -filter frei0r.qelinferno1
  fire_check melt "$work/fire.rgba"
}

# QelStains1 on the clip, as the upper track over a red one (affine, the compositing of
# Kdenlive and Shotcut). Parameter 9 is its "Effect Alpha".
check_melt_alpha() {
  need melt melt
  write_profile
  export FREI0R_PATH="$frei0r_dir"
  local effect_alpha census pixels red black
  for effect_alpha in 0 1; do
    melt_run "$work/comp.rgba" colour:red out=$((frames - 1)) -track "$work/clip.mkv" \
      -attach-track frei0r.qelstains1 9=$effect_alpha -transition affine a_track=0 b_track=1
    census=$(timeout -k 5 "$limit" "$colours" census "$width" "$height" "$work/comp.rgba")
    read -r _ pixels _ red _ black _ _ <<< "$census"
    if [ "$effect_alpha" -eq 0 ]; then
      # The dots over the black canvas, opaque: not a red pixel, and dots besides black.
      if [ "$red" -ne 0 ] || [ "$black" -ge "$pixels" ] || [ "$black" -lt $((pixels / 4)) ]; then
        echo "FAIL: melt: QelStains1 over red, Effect Alpha off: $census (want its dots over black, no red)"
        exit 1
      fi
      echo "ok: melt: QelStains1 over red shows its dots over black: $census"
    else
      if [ "$red" -ne "$pixels" ]; then
        echo "FAIL: melt: QelStains1 over red, Effect Alpha on: $census (want the red track through alpha 0)"
        exit 1
      fi
      echo "ok: melt: QelStains1 with Effect Alpha lets the red track through: $census"
    fi
  done
}

# stamps <file>: "count:serial" of every frame of the counter module's output (byte 0 is
# its marker 200, byte 1 the instance's frame count, byte 2 the instance's serial).
stamps() {
  local size n i
  size=$(stat -c %s "$1")
  n=$((size / frame_bytes))
  for ((i = 0; i < n; i++)); do
    read -r marker count serial < <(od -An -tu1 -j $((i * frame_bytes)) -N3 "$1")
    if [ "$marker" -ne 200 ]; then
      echo "FAIL: frame $i: marker $marker in byte 0 (the host swapped the channels)" >&2
      exit 1
    fi
    echo "$count:$serial"
  done
}

check_melt_threads() {
  need melt melt
  write_profile
  export FREI0R_PATH="$counter_dir"
  melt_render frei0r.qelcounter -1
  local got want="" i
  got=$(stamps "$work/out.rgba" | tr '\n' ' ')
  for ((i = 0; i < frames; i++)); do want+="$i:1 "; done
  if [ "$got" != "$want" ]; then
    echo "FAIL: real_time=-1 frames went to several instances or out of order: $got"
    exit 1
  fi
  echo "ok: real_time=-1: one instance, frames in order"

  melt_render frei0r.qelcounter -4
  local serials
  serials=$(stamps "$work/out.rgba" | cut -d: -f2 | sort -u | wc -l)
  if [ "$serials" -lt 2 ]; then
    echo "FAIL: real_time=-4 ran one instance: the check above could not tell"
    exit 1
  fi
  echo "ok: real_time=-4 spreads the frames over $serials instances"
}

check_melt_late_start() {
  need melt melt
  need script bsdutils
  [ -f "$late_start_preload" ] || { echo "FAIL: no preload library given ($late_start_preload)"; exit 1; }
  melt_preload=$late_start_preload
  check_melt_threads
}

case "$check" in
  ffmpeg) check_ffmpeg ;;
  gstreamer) check_gstreamer ;;
  melt) check_melt ;;
  melt-threads) check_melt_threads ;;
  melt-alpha) check_melt_alpha ;;
  melt-late-start) check_melt_late_start ;;
  *) echo "unknown check $check"; exit 2 ;;
esac
