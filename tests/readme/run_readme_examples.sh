#!/usr/bin/env bash
# Runs every shell block of README.md that is marked runnable (an HTML comment
# "<!-- runnable -->" on the line before its opening fence), so that an example that stops
# working fails the suite.
#   run_readme_examples.sh README BUILD_DIR
# Each block runs with bash -e in a fresh scratch folder, where `build` is the build
# folder, `media` the repository's clips, `docs` its documents (presets), and the input
# names the examples use (in.avi, clip.mp4, holiday.mov, photo.jpg) are the committed
# street clip or a frame of it;
# qelfx is on the PATH. Every call of a video tool is limited to 120 s (melt can hang).
# A block passes when it exits 0 and every output file it names exists and is not empty.
set -euo pipefail
readme="$(realpath "$1")"
build="$(realpath "$2")"
source_dir="$(dirname "$readme")"
street="$source_dir/media/street.avi"
[ -r "$street" ] || { echo "run_readme_examples: no clip at $street" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Split the README into one file per marked block.
awk -v dir="$scratch" '
  /^<!-- runnable -->$/ { marked = 1; next }
  marked && /^```sh$/ { inside = 1; marked = 0; n++; file = sprintf("%s/block%02d.sh", dir, n); next }
  inside && /^```$/ { inside = 0; close(file); next }
  inside { print > file; next }
  { marked = 0 }
' "$readme"

blocks=("$scratch"/block*.sh)
[ -e "${blocks[0]}" ] || { echo "run_readme_examples: no runnable block in $readme" >&2; exit 1; }

passed=0
failed=0
for block in "${blocks[@]}"; do
  name="$(basename "$block" .sh)"
  work="$scratch/$name.d"
  mkdir -p "$work"
  ln -s "$build" "$work/build"
  ln -s "$source_dir/media" "$work/media"
  ln -s "$source_dir/docs" "$work/docs"
  for input in in.avi clip.mp4 holiday.mov; do cp "$street" "$work/$input"; done
  ffmpeg -v error -i "$street" -frames:v 1 "$work/photo.jpg"
  {
    echo 'set -eo pipefail'
    for tool in ffmpeg ffprobe gst-launch-1.0 melt qelfx bench_frames; do
      echo "$tool() { timeout 120 \"\$(type -P $tool)\" \"\$@\"; }"
    done
    echo 'build/bench/bench_frames() { timeout 600 "$PWD/build/bench/bench_frames" "$@"; }'
    echo 'build/bin/qelfx() { timeout 120 "$PWD/build/bin/qelfx" "$@"; }'
    cat "$block"
  } >"$work/run.sh"
  # The outputs a block names: after -o, location= or avformat:, and a last word that is
  # a media file name.
  outputs="$(grep -oE '(-o |location=|avformat:)[^ ]+|[A-Za-z0-9_%]+\.(mp4|mkv|avi|gif|png)$' "$block" \
             | sed -E 's/^(-o |location=|avformat:)//' | grep -vxE 'in\.avi|clip\.mp4|holiday\.mov|photo\.jpg|-' \
             | sort -u || true)"
  echo "== $name"
  sed 's/^/   | /' "$block"
  if ! (cd "$work" && PATH="$build/bin:$PATH" FREI0R_PATH="$build/frei0r-1" \
        GST_REGISTRY="$work/gst-registry.bin" bash "$work/run.sh" >"$work/log" 2>&1); then
    echo "FAILED: $name exited non-zero; its output:"
    tail -n 40 "$work/log"
    failed=$((failed + 1))
    continue
  fi
  missing=""
  for output in $outputs; do
    file="$work/${output//%04d/0001}"
    [ -s "$file" ] || missing+=" $output"
  done
  if [ -n "$missing" ]; then
    echo "FAILED: $name left no output:$missing; its output:"
    tail -n 40 "$work/log"
    failed=$((failed + 1))
    continue
  fi
  echo "ok: $name${outputs:+ (wrote $(echo $outputs))}"
  passed=$((passed + 1))
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
