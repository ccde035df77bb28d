#!/usr/bin/env bash
# Builds everything, the fuzz targets included, and runs every test. Installs
# missing packages first.
#   tools/test.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
./tools/setup.sh
# A warning in the project's own code fails the build (TV_WERROR=OFF in the
# environment builds on with warnings, for a compiler newer than the project's).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTV_WERROR="${TV_WERROR:-ON}" >/dev/null
cmake --build "$build"
# The fuzz targets are not in the default build; their replays are tests.
cmake --build "$build" --target tv_fuzz_targets
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
