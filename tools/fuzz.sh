#!/usr/bin/env bash
# Fuzzes the installer's input readers with libFuzzer (clang).
#   tools/fuzz.sh [SECONDS | --seconds N] [--target NAME] [--build DIR] [--seed N] [--no-build]
# Runs each target (container, trailer, settings, keys, editor; or the one named)
# for SECONDS (default 300) over a fresh copy of fuzz/corpus/NAME and
# fuzz/regressions/NAME. The build tree (default build-fuzz) is configured with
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
compile=1
while [ $# -gt 0 ]; do
  case $1 in
    --target) targets=("$2"); shift 2 ;;
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --no-build) compile=0; shift ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: tools/fuzz.sh [SECONDS | --seconds N] [--target NAME] [--build DIR] [--seed N] [--no-build]" >&2; exit 2 ;;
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
  [ -n "$seed" ] && args+=(-seed="$seed")
  if "$bin" "${args[@]}" "$work/corpus" > "$work/log" 2>&1; then
    result=ok
  else
    result=FINDING
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 || true)
  echo "$name: $result, ${execs:-?} executions in ${seconds}s, corpus $(find "$work/corpus" -type f | wc -l) inputs, $cov"
  if [ $result = FINDING ]; then
    grep -E 'ERROR|check failed|runtime error|SUMMARY' "$work/log" | head -5 || true
    ls "$work/findings"
  fi
done
exit $status
