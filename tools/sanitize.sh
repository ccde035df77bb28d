#!/usr/bin/env bash
# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets under libFuzzer:
#   tools/sanitize.sh [BUILD_DIR]        (default build-sanitize)
#
#   BUILD_DIR        the default compiler with -DTV_SANITIZE=ON: the whole ctest
#                    suite, fuzz replays included, with the test code sanitized.
#   BUILD_DIR-fuzz   clang with -DTV_SANITIZE=ON: the fuzz targets as libFuzzer
#                    programs; ctest replays their inputs and runs a short,
#                    fixed-seed fuzzing session per target (TV_FUZZ_SECONDS).
#
# The installer image itself is always built without sanitizers, size-optimised;
# it is built by the default compiler, because clang's image is larger and does
# not fit the program image part, so the clang tree builds the fuzz targets only.
# Any sanitizer report ends its test with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
fuzzbuild="$build-fuzz"
./tools/setup.sh
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

CC=clang CXX=clang++ cmake -S . -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON >/dev/null
targets=()
for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
cmake --build "$fuzzbuild" --target "${targets[@]}"
ctest --test-dir "$fuzzbuild" --output-on-failure -j "$(nproc)" -R '^fuzz\.'
