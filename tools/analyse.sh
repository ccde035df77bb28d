#!/usr/bin/env bash
# Static analysis of the program code (platform/ screen/ container/ integrity/
# dialogs/ installer/): cppcheck, and clang-tidy's clang-analyzer checks over
# the compile commands of a clang tree. Any finding fails the run (exit 1).
#   tools/analyse.sh [BUILD_DIR]        (default build-analyse)
#
# cppcheck runs its error, warning, portability and performance checks. Two of
# its findings are known to be wrong and are suppressed by name and file:
#   negativeIndex in platform/term/present.cpp: a code above 80h from
#     AsciiForm is always Dec(letter) for a letter from ` to ~, so the index
#     into kDecPlain runs from 0 to 30; cppcheck does not follow the constexpr
#     Dec;
#   uninitvar in platform/term/term.cpp: the key buffer that PushKeys reads is
#     filled by keydecode::Feed, which runs first (it is the other argument).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-analyse}
./tools/setup.sh
dirs=(platform screen container integrity dialogs installer)
mapfile -t files < <(find "${dirs[@]}" -name '*.cpp' | sort)
jobs=$(nproc)
status=0

echo "cppcheck: ${#files[@]} files"
if ! cppcheck --std=c++17 --language=c++ -I. --enable=warning,portability,performance \
       --suppress=negativeIndex:platform/term/present.cpp \
       --suppress=uninitvar:platform/term/term.cpp \
       --inline-suppr --error-exitcode=1 --quiet -j "$jobs" "${dirs[@]}"; then
  echo "cppcheck: findings above"
  status=1
fi

# clang-tidy reads the compile commands of a clang tree (the tests' backend
# included, so the tests are configured too; nothing needs to be built).
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
echo "clang-tidy (clang-analyzer-*): ${#files[@]} files"
if ! printf '%s\n' "${files[@]}" |
     xargs -P "$jobs" -n 2 clang-tidy -p "$build" --checks='-*,clang-analyzer-*' \
       --warnings-as-errors='*' --quiet 2> >(grep -v -e 'warnings generated' -e '^Suppressed' \
         -e 'Use -header-filter' >&2); then
  echo "clang-tidy: findings above"
  status=1
fi
[ $status = 0 ] && echo "analysis: no findings"
exit $status
