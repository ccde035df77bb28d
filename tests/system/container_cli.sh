#!/usr/bin/env bash
# The release container from a shell: the installer built into the sample
# release's TL-1062V.EXE, run on copies that are refused at start-up. Each run
# must print its one line, end with exit code 200 and leave the terminal
# uncleared.
#   bash container_cli.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
exe="$build/release/TL-1062V.EXE"
image="$build/TL-1062V.bin"
for f in "$exe" "$image"; do
  [ -f "$f" ] || { echo "FAIL: $f not built"; exit 1; }
done

# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" container-cli  # $work, deadline, the clean-up
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)
fail=0

# Runs ./NAME ARGS in C:\DOWNLOAD of a fresh drive, on a terminal of its own,
# with no input. Sets status and text (the output without CR and without
# escape sequences) and raw (the output as it came).
run() {
  local name=$1
  shift
  local out="$work/out"
  ( cd "$work/C/DOWNLOAD" &&
    TOLLVANE_DRIVE_C="$work/C" timeout 30 script -q -e -c "./$name $*" /dev/null </dev/null >"$out" 2>&1 )
  status=$?
  raw=$(cat -v "$out")
  text=$(sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[()][0-9A-Za-z]//g' -e 's/\r//g' "$out")
}

# A fresh drive C: holding one file, C:\DOWNLOAD\NAME, copied from SOURCE.
fresh() {
  local source=$1 name=$2
  chmod -R u+w "$work/C" 2>/dev/null
  rm -rf "$work/C"
  mkdir -p "$work/C/DOWNLOAD"
  cp "$source" "$work/C/DOWNLOAD/$name"
  chmod 0755 "$work/C/DOWNLOAD/$name"
}

# expect WHAT MESSAGE: exit code 200, the message as the only text, no clearing.
expect() {
  local what=$1 message=$2 bad=0
  if [ "$status" -ne 200 ]; then
    echo "FAIL: $what: exit code $status, expected 200"; bad=1
  fi
  if [ "$text" != "$message" ]; then
    echo "FAIL: $what: output was:"; printf '%s\n' "$raw" | head -5; echo "expected: $message"; bad=1
  fi
  # Clear screen, erase display, reset, alternate screen: none may appear.
  if printf '%s' "$raw" | grep -qE '\^\[\[[0-9]*J|\^\[c|\^\[\[\?1049h|\^\[\[\?47h'; then
    echo "FAIL: $what: the terminal was cleared: $raw"; bad=1
  fi
  if [ "$bad" -eq 0 ]; then echo "ok: $what"; else fail=1; fi
}

# With a parameter: only the refusal; nothing else is looked at.
fresh "$exe" TL-1062V.EXE
run TL-1062V.EXE X
expect "a parameter" "No parameters are applicable"
[ -e "$work/C/DOWNLOAD/TOLLVAN.INS" ] && { echo "FAIL: a parameter: settings file written"; fail=1; }
run TL-1062V.EXE "a b c"
expect "three parameters" "No parameters are applicable"

# A byte appended after the last member.
fresh "$exe" TL-1062V.EXE
printf 'x' >>"$work/C/DOWNLOAD/TL-1062V.EXE"
run TL-1062V.EXE
expect "a byte appended" "Release file invalid"

# The tail cut off.
fresh "$exe" TL-1062V.EXE
truncate -s -1000 "$work/C/DOWNLOAD/TL-1062V.EXE"
run TL-1062V.EXE
expect "the tail cut" "Release file invalid"

# The bare program image, nothing appended.
fresh "$image" TL-1062V.EXE
run TL-1062V.EXE
expect "the bare image" "Release file empty"

# A read-only copy, also when the tests run as root.
fresh "$exe" TL-1062V.EXE
chmod 0555 "$work/C/DOWNLOAD/TL-1062V.EXE"
run TL-1062V.EXE
expect "a read-only copy" "Unable to open release file"

# A hidden copy: it opens, but the search for its size finds nothing.
fresh "$exe" .TL-1062V.EXE
run .TL-1062V.EXE
expect "a hidden copy" "Release file invalid"

exit $fail
