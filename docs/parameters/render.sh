#!/usr/bin/env bash
# Renders the pictures of docs/parameters.md with the build's qelfx: the last frame of
# each render, 384 x 216. Run from the top of the repository after a build.
set -euo pipefail
cd "$(dirname "$0")/../.."
qelfx=build/bin/qelfx
street=media/street.avi
out=docs/parameters
render() {  # NAME PLUGIN ARGS...
  local name="$1" plugin="$2"
  shift 2
  "$qelfx" render "$plugin" --size 384x216 -o "$out/$name.png" "$@"
}
# One picture per deliverable at its defaults, over the street clip (60 frames).
for plugin in QelParticles1 QelParticles2 QelParticles3 QelInferno1 QelInferno2 QelStains1; do
  render "$plugin" "$plugin" -i "$street"
done
# Named settings.
render street_fire QelInferno1 -i "$street" --set "Fire Blend=0"
render logo_fire QelInferno2 --depth 24 --frames 60 --set "Col Value=0.3" --set "Range=0.05" \
  --set "Blend=1" --set "Fire Blend=0" --set "CoolMap Mul=0.9"
render fire_24bit QelInferno1 -i "$street" --depth 24 --set "Col Value=0.2" \
  --set "Range=0.25" --set "Blend=1" --set "Fire Blend=0.3"
render long_trails QelParticles1 -i "$street" --set "Trail Strength=0.5" \
  --set "Fade Strength=0" --set "Birth Rate=0.1" --set "Color Keep=0.6"
render dense_stains QelStains1 -i "$street" --set "Num Particles=1" --set "Dot Scale=0.15" \
  --set "Colorize Speed=0.8" --set "Magnet Force=0.9"
