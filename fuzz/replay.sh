#!/usr/bin/env bash
# Runs the seed corpus and the kept findings of one fuzz target once each.
#   replay.sh libfuzzer|driver TARGET_BINARY CORPUS_DIR REGRESSION_DIR
# A libFuzzer binary replays with -runs=0; the replay driver takes the folders as
# they are. Fails when the target fails or when there is no input at all.
set -euo pipefail
kind=$1
bin=$2
shift 2
dirs=()
for d in "$@"; do
  [ -d "$d" ] && [ -n "$(ls -A "$d")" ] && dirs+=("$(cd "$d" && pwd)")
done
[ ${#dirs[@]} -gt 0 ] || { echo "no inputs in $*" >&2; exit 1; }
if [ "$kind" = libfuzzer ]; then
  exec "$bin" -runs=0 "${dirs[@]}"
else
  exec "$bin" "${dirs[@]}"
fi
