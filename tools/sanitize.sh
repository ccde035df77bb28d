#!/usr/bin/env bash
# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# with each compiler, and the fuzz targets under libFuzzer:
#   tools/sanitize.sh [BUILD_DIR]        (default build-sanitize)
#
#   BUILD_DIR        the default compiler with -DTV_SANITIZE=ON: the whole ctest
#                    suite, fuzz replays included, with the test code sanitized.
#   BUILD_DIR-clang  clang with -DTV_SANITIZE=ON: the whole tree and the whole
#                    suite again, the fuzz targets as libFuzzer programs; ctest
#                    also replays their inputs and runs a short, fixed-seed
#                    fuzzing session per target (TV_FUZZ_SECONDS).
#
# The installer image itself is always built without sanitizers, size-optimised,
# by the tree's own compiler, so each tree checks that its image fits.
# Any sanitizer report ends its test with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
clangbuild="$build-clang"
./tools/setup.sh
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# As in tools/test.sh, a warning fails the build unless TV_WERROR=OFF.
werror=-DTV_WERROR="${TV_WERROR:-ON}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON "$werror" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

CC=clang CXX=clang++ cmake -S . -B "$clangbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON "$werror" >/dev/null
cmake --build "$clangbuild"
ctest --test-dir "$clangbuild" --output-on-failure -j "$(nproc)"
