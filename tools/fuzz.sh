#!/usr/bin/env bash
# Fuzzes the installer's input readers with libFuzzer (clang).
#   tools/fuzz.sh [SECONDS | --seconds N] [--target NAME] [--build DIR] [--seed N] [--jobs N] [--no-build]
# Runs each target (container, trailer, settings, keys, editor; or the one named)
# for SECONDS (default 300) over a fresh copy of fuzz/corpus/NAME and
# fuzz/regressions/NAME; with --jobs N, N fuzzing processes at once over that
# corpus (the Jth with seed N + J when --seed is given), and the figures are
# their sums (coverage: the highest). The build tree (default build-fuzz) is configured with
# clang and the sanitizers when it does not exist yet. A finding stops its run
# and is left in BUILD/fuzz-work/NAME/findings/; keep it as
# fuzz/regressions/NAME/<what-it-shows> once the fault is fixed. The exit status
# is 1 when any target found something.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
seconds=300
build="$src/build-fuzz"
targets=(container trailer settings keys editor)
seed=""
jobs=1
compile=1
while [ $# -gt 0 ]; do
  case $1 in
    --target) targets=("$2"); shift 2 ;;
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) compile=0; shift ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: tools/fuzz.sh [SECONDS | --seconds N] [--target NAME] [--build DIR] [--seed N] [--jobs N] [--no-build]" >&2; exit 2 ;;
  esac
done

mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ $compile = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DTV_SANITIZE=ON >/dev/null
  fi
  ninja -C "$build" "${targets[@]/%/_fuzz}" >/dev/null
fi

# Longest input worth trying per target: a container needs its 46,298-byte head,
# a trailer test two scan chunks.
max_len() {
  case $1 in
    container) echo 60000 ;;
    trailer) echo 40000 ;;
    *) echo 2048 ;;
  esac
}

status=0
for name in "${targets[@]}"; do
  bin="$build/fuzz/${name}_fuzz"
  [ -x "$bin" ] || { echo "$name: $bin is not built" >&2; exit 1; }
  work="$build/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp "$src/fuzz/corpus/$name"/* "$work/corpus/" 2>/dev/null || true
  if [ -d "$src/fuzz/regressions/$name" ]; then
    cp "$src/fuzz/regressions/$name"/* "$work/corpus/" 2>/dev/null || true
  fi
  args=(-max_total_time="$seconds" -runs=50000000 -max_len="$(max_len "$name")" -timeout=30
        -rss_limit_mb=2048 -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$work/findings/")
  result=ok
  if [ "$jobs" -gt 1 ]; then
    # One log per process; each takes up what the others add to the corpus
    # (libFuzzer reloads it every few seconds).
    pids=()
    logs=()
    for j in $(seq 1 "$jobs"); do
      jargs=("${args[@]}")
      [ -n "$seed" ] && jargs+=(-seed=$((seed + j)))
      "$bin" "${jargs[@]}" "$work/corpus" > "$work/log.$j" 2>&1 &
      pids+=($!)
      logs+=("$work/log.$j")
    done
    for pid in "${pids[@]}"; do wait "$pid" || result=FINDING; done
  else
    [ -n "$seed" ] && args+=(-seed="$seed")
    if ! "$bin" "${args[@]}" "$work/corpus" > "$work/log" 2>&1; then
      result=FINDING
    fi
    logs=("$work/log")
  fi
  # A process that stopped at a finding leaves its input in findings/.
  [ -n "$(ls -A "$work/findings")" ] && result=FINDING
  [ $result = FINDING ] && status=1
  execs=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s }')
  cov=$(for l in "${logs[@]}"; do grep -o 'cov: [0-9]*' "$l" | tail -1; done | sort -t' ' -k2 -n | tail -1 || true)
  corpus="$(find "$work/corpus" -type f | wc -l) inputs"
  if [ "$jobs" -gt 1 ] && [ $result = ok ]; then
    # The processes' corpora overlap: merged, the inputs that each add coverage.
    mkdir -p "$work/merged"
    "$bin" -merge=1 -max_len="$(max_len "$name")" -rss_limit_mb=2048 "$work/merged" "$work/corpus" > "$work/merge.log" 2>&1 || true
    corpus="$corpus ($(find "$work/merged" -type f | wc -l) after merging)"
  fi
  echo "$name: $result, ${execs:-?} executions in ${seconds}s, corpus $corpus, $cov"
  if [ $result = FINDING ]; then
    cat "${logs[@]}" | grep -E 'ERROR|check failed|runtime error|SUMMARY' | head -5 || true
    ls "$work/findings"
  fi
done
exit $status
