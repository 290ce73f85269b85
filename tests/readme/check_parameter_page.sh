#!/usr/bin/env bash
# docs/parameters.md tells the same as the plug-ins: every explanation that `qelfx info`
# prints for the six plug-ins (the plug-in's and each parameter's) stands in the page word
# for word, and every picture the page shows is committed.
#   check_parameter_page.sh PAGE QELFX
set -euo pipefail
page="$1"
qelfx="$2"
passed=0
failed=0
for plugin in QelParticles1 QelParticles2 QelParticles3 QelInferno1 QelInferno2 QelStains1; do
  info="$("$qelfx" info "$plugin")"
  explanations="$(printf '%s\n' "$info" | sed -nE 's/^  explanation   (.*)$/\1/p; s/^         (.+)$/\1/p')"
  count="$(printf '%s\n' "$explanations" | grep -c . || true)"
  if [ "$count" -lt 10 ]; then
    echo "FAILED: qelfx info $plugin shows $count explanations"
    failed=$((failed + 1))
    continue
  fi
  while IFS= read -r sentence; do
    if grep -qF -- "$sentence" "$page"; then
      passed=$((passed + 1))
    else
      echo "FAILED: $plugin: not in $page: $sentence"
      failed=$((failed + 1))
    fi
  done <<<"$explanations"
done
for image in $(grep -oE '\(parameters/[A-Za-z0-9_]+\.png\)' "$page" | tr -d '()' | sort -u); do
  if [ -s "$(dirname "$page")/$image" ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: $page shows $image, which is missing"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
