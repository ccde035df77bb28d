#!/usr/bin/env bash
# The host stand-ins: the command interpreter (COMMAND.COM), the PKZIP stand-in
# and the sample product (TL.EXE), alone and on the installer's two command lines.
#   bash standins.sh BUILD_DIR SOURCE_DIR
set -u
set -f  # patterns such as *.AUT reach the programs as written
build=$(cd "$1" && pwd)
command_com="$build/tools/command/COMMAND.COM"
pkzip="$build/tools/pkzip/PKZIP"
product="$build/tools/product/TL.EXE"
for f in "$command_com" "$pkzip" "$product"; do
  [ -x "$f" ] || { echo "FAIL: $f is not built"; exit 1; }
done
for tool in zip unzip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing"; exit 1; }
done

# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" standins  # $work, deadline, the clean-up
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)
failures=0

# expect WHAT EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    printf 'FAIL: %s\n  expected: [%s]\n  actual:   [%s]\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

# A fresh directory under $work.
fresh() { rm -rf "${work:?}/$1"; mkdir -p "$work/$1"; echo "$work/$1"; }

# A program that prints its name and arguments and exits with $STATUS (default 0).
make_prog() {
  # shellcheck disable=SC2016  # the program's own $@ and $STATUS
  printf '#!/bin/sh\necho %s "$@"\nexit ${STATUS:-0}\n' "$2" >"$1"
  chmod +x "$1"
}

# ---- Interpreter: program lookup ---------------------------------------------
dir=$(fresh lookup)
path_dir=$(fresh lookup-path)
make_prog "$dir/plain" plain
make_prog "$dir/Prog1.com" com
make_prog "$dir/PROG2.EXE" exe
make_prog "$dir/prog3.BAT" bat
printf 'echo sh-batch "$@"\n' >"$dir/SCRIPT.BAT"   # no #! line: run by /bin/sh
chmod +x "$dir/SCRIPT.BAT"
make_prog "$dir/both.exe" both-in-current-dir
make_prog "$path_dir/BOTH.EXE" both-on-path
make_prog "$path_dir/OnPath.Exe" on-path
mkdir "$dir/SUB"
make_prog "$dir/SUB/Tool.exe" sub-tool
# command tail | expected standard output
while IFS='|' read -r tail want; do
  # shellcheck disable=SC2086  # the tail goes in as words, as a command line would
  got=$(cd "$dir" && PATH="$path_dir:/usr/bin:/bin" "$command_com" /c $tail 2>&1)
  expect "lookup: /c $tail" "$want" "$got"
done <<'CASES'
PLAIN a b|plain a b
plain|plain
PROG1 x|com x
prog1.com x|com x
Prog2|exe
PROG2.exe|exe
PROG3 1 2 3|bat 1 2 3
script go|sh-batch go
BOTH|both-in-current-dir
onpath|on-path
ONPATH.EXE q|on-path q
SUB\TOOL 1|sub-tool 1
SUB/tool.EXE|sub-tool
CASES

# The tail given as one argument is split at blanks all the same.
got=$(cd "$dir" && "$command_com" "/c PLAIN one  two" 2>&1)
expect "tail as one argument" "plain one two" "$got"

# ---- Interpreter: redirection, status, errors --------------------------------
make_prog "$dir/SAY.EXE" say
printf '#!/bin/sh\ncat\n' >"$dir/CAT.EXE"; chmod +x "$dir/CAT.EXE"
printf 'fed\n' >"$dir/input.txt"
for tail in "SAY hi >NUL" "SAY hi>nul" "SAY >NUL hi" "SAY hi > NUL"; do
  # shellcheck disable=SC2086  # the tail goes in as words, as a command line would
  got=$(cd "$dir" && "$command_com" /c $tail 2>&1)
  expect "no output: /c $tail" "" "$got"
done
expect "NUL is the device, not a file" "" "$(find "$dir" -maxdepth 1 -iname 'nul*' -printf '%f\n')"
(cd "$dir" && "$command_com" /c SAY one ">OUT.TXT" && "$command_com" /c SAY two ">>OUT.TXT")
expect ">FILE then >>FILE" "$(printf 'say one\nsay two')" "$(cat "$dir/OUT.TXT" 2>&1)"
got=$(cd "$dir" && "$command_com" /c CAT "<input.txt")
expect "<FILE" "fed" "$got"
got=$(cd "$dir" && "$command_com" /c CAT "<missing.txt" 2>&1; echo "rc=$?")
expect "<missing file" "$(printf 'File not found\nrc=1')" "$got"

for status in 0 3 200; do
  (cd "$dir" && STATUS=$status "$command_com" /c SAY x ">NUL")
  expect "status $status passes through" "$status" "$?"
done

out=$(cd "$dir" && PATH="$path_dir" "$command_com" /c NOSUCH arg 2>"$work/err"; echo "rc=$?")
expect "not found: status, nothing on stdout" "rc=1" "$out"
expect "not found: message" "Bad command or file name" "$(cat "$work/err")"
# A directory or a file without execute permission is no program.
mkdir "$dir/ADIR.EXE"; printf 'x' >"$dir/NOEXEC.EXE"
for name in ADIR NOEXEC; do
  (cd "$dir" && PATH="$path_dir" "$command_com" /c $name 2>"$work/err" >/dev/null)
  expect "not a program: $name status" "1" "$?"
  expect "not a program: $name message" "Bad command or file name" "$(cat "$work/err")"
done

# An empty command does nothing; a tail past the interpreter's buffers is refused
# with a message, and nothing runs.
out=$("$command_com" /c 2>&1; echo "rc=$?")
expect "empty command" "rc=0" "$out"
long=$(printf 'x%.0s' $(seq 8200))
many=$(printf ' w%.0s' $(seq 300))
redirs=$(printf ' >NUL%.0s' $(seq 40))
for tail in "SAY $long" "SAY$many" "SAY x$redirs"; do
  rc=$(cd "$dir" && "$command_com" "/c $tail" >"$work/out" 2>&1; echo "rc=$?")
  expect "too long: /c ${tail:0:12}... (${#tail} bytes)" "$(printf 'Command line too long\nrc=1')" \
    "$(printf '%s\n%s' "$(head -c 100 "$work/out")" "$rc")"
done
out=$(cd "$dir" && "$command_com" "/c SAY$(printf ' w%.0s' $(seq 254))" 2>&1 | wc -w; echo "rc=$?")
expect "255 words are not too many" "$(printf '255\nrc=0')" "$out"

"$command_com" >/dev/null 2>"$work/err"
expect "no /c: status" "1" "$?"
case $(cat "$work/err") in Usage:*) ;; *) expect "no /c: usage line" "Usage: ..." "$(cat "$work/err")";; esac
"$command_com" PLAIN >/dev/null 2>&1
expect "word without /c: status" "1" "$?"

# The program starts with the keyboard signals at their defaults, though the
# interpreter ignores them while it waits; other ignored signals and the signal
# mask are passed on as they came (SIGPIPE is bit 13, SIGINT 2, SIGQUIT 3).
got=$(cd "$dir" && "$command_com" /c grep -E "^Sig(Ign|Blk)" /proc/self/status 2>&1 | tr -s '\t\n' '  ')
expect "the program's signals, from a plain start" "SigBlk: 0000000000000000 SigIgn: 0000000000000000 " "$got"
got=$(cd "$dir" && trap '' INT QUIT PIPE && "$command_com" /c grep -E "^Sig(Ign|Blk)" /proc/self/status 2>&1 | tr -s '\t\n' '  ')
expect "the program's signals, its caller ignoring INT, QUIT and PIPE" \
  "SigBlk: 0000000000000000 SigIgn: 0000000000001000 " "$got"

# ---- Start cost ----------------------------------------------------------------
# An upgrade starts the interpreter twice, PKZIP and the product once each: they
# load the C library and nothing else (no C++ runtime), or nothing at all.
for f in "$command_com" "$pkzip" "$product"; do
  needed=$(readelf -d "$f" 2>&1 | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//')
  case $needed in
    ""|libc.so.6) ;;
    *) expect "$(basename "$f") needs the C library only" "libc.so.6" "$needed" ;;
  esac
done

# ---- PKZIP -------------------------------------------------------------------
zipdir=$(fresh zip)
touch "$zipdir/TOLLVAN.AUT" "$zipdir/nodelist.aut" "$zipdir/Mixed.AuT" "$zipdir/AREAS.DSI" \
      "$zipdir/old.dsi" "$zipdir/README.TXT" "$zipdir/TOLLVAN.AUTO" "$zipdir/AUT" \
      "$zipdir/.hidden.aut" "$zipdir/NOEXT" "$zipdir/TL1.EXE" "$zipdir/TL.EXE" "$zipdir/TL12.EXE"
mkdir "$zipdir/SUB.AUT"
# archive argument | patterns | expected archive name | expected members (sorted, blank-separated)
while IFS='|' read -r archive patterns name want; do
  find "$zipdir" -maxdepth 1 -iname "*.zip" -delete
  # shellcheck disable=SC2086  # one argument per pattern
  (cd "$zipdir" && "$pkzip" "$archive" $patterns >/dev/null 2>&1)
  rc=$?
  got=$(cd "$zipdir" && unzip -Z1 "$name" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')
  expect "pkzip $archive $patterns: members" "$want" "$got"
  expect "pkzip $archive $patterns: status" "0" "$rc"
done <<'CASES'
OLD-CFG.ZIP|*.AUT *.DSI|OLD-CFG.ZIP|AREAS.DSI Mixed.AuT TOLLVAN.AUT nodelist.aut old.dsi
OLD-CFG|*.aut|OLD-CFG.ZIP|Mixed.AuT TOLLVAN.AUT nodelist.aut
save.zip|t*.a?t|save.zip|TOLLVAN.AUT
X|TL?.EXE|X.ZIP|TL.EXE TL1.EXE
X|*|X.ZIP|AUT NOEXT
X|readme.txt *.TXT|X.ZIP|README.TXT
CASES

# An existing archive is added to.
find "$zipdir" -maxdepth 1 -iname "*.zip" -delete
(cd "$zipdir" && "$pkzip" KEEP.ZIP README.TXT >/dev/null && "$pkzip" KEEP.ZIP "*.DSI" >/dev/null)
expect "pkzip adds to an existing archive" "AREAS.DSI README.TXT old.dsi" \
  "$(cd "$zipdir" && unzip -Z1 KEEP.ZIP | sort | tr '\n' ' ' | sed 's/ $//')"

# Nothing matches: status 12 and no archive.
find "$zipdir" -maxdepth 1 -iname "*.zip" -delete
(cd "$zipdir" && "$pkzip" NONE.ZIP "*.XYZ" "Q*.DSI" >/dev/null 2>&1)
expect "pkzip nothing to do: status" "12" "$?"
expect "pkzip nothing to do: no archive" "" "$(cd "$zipdir" && ls NONE.ZIP 2>/dev/null)"

# Names longer than any host path: a redirection to one is refused as any
# unwritable name is, a pattern names no file, an archive is a bad command line.
huge=$(printf 'N%.0s' $(seq 5000))
out=$(cd "$dir" && "$command_com" /c SAY x ">$huge" 2>&1; echo "rc=$?")
expect "redirection to a name past any path" "$(printf 'File creation error\nrc=1')" "$out"
(cd "$zipdir" && "$pkzip" HUGE.ZIP "$huge.AUT" >/dev/null 2>&1)
expect "pkzip pattern past any path: status" "12" "$?"
(cd "$zipdir" && "$pkzip" "$huge" "*.AUT" >/dev/null 2>&1)
expect "pkzip archive past any path: status" "16" "$?"
expect "pkzip names past any path: no archive" "" "$(cd "$zipdir" && ls ./*.ZIP 2>/dev/null)"

# Bad command lines and a missing zip.
(cd "$zipdir" && "$pkzip" ONLY.ZIP >/dev/null 2>&1)
expect "pkzip without patterns: status" "16" "$?"
(cd "$zipdir" && PATH=/nonexistent "$pkzip" Z.ZIP "*.AUT" >/dev/null 2>"$work/err")
expect "pkzip without zip: status" "1" "$?"
case $(cat "$work/err") in *"zip is not installed"*) ;; *) expect "pkzip without zip: message" "...zip is not installed..." "$(cat "$work/err")";; esac

# ---- The sample product --------------------------------------------------------
tl=$(fresh product)
cp "$product" "$tl/TL.EXE"
out=$(cd "$tl" && ./TL.EXE </dev/null; echo "rc=$?")
case $out in *"Tollvane 1062 (sample product)"*"address="*"rc=0") ;;
  *) expect "product screen (EOF ends it)" "banner, settings, rc=0" "$out";; esac
[ -f "$tl/TOLLVAN.CFG" ] || expect "first run creates TOLLVAN.CFG" "present" "missing"
settings=$(grep -v '^#' "$tl/TOLLVAN.CFG")
out=$(cd "$tl" && ./TL.EXE export FIRST.AUT; echo "rc=$?")
expect "product export: message and status" "$(printf 'Configuration exported to FIRST.AUT\nrc=0')" "$out"
expect "product export: the settings" "$settings" "$(cat "$tl/FIRST.AUT")"
# A changed configuration is what gets exported, comments and blank lines left out.
printf '; mine\naddress=1:2/3\n\nspeed=2400\r\n' >"$tl/TOLLVAN.CFG"
(cd "$tl" && ./TL.EXE EXPORT MINE.AUT >/dev/null)
expect "product exports its own configuration" "$(printf 'address=1:2/3\nspeed=2400')" "$(cat "$tl/MINE.AUT")"
(cd "$tl" && ./TL.EXE EXPORT "$tl/no/such/dir/X.AUT" >/dev/null 2>"$work/err")
expect "product export to an unwritable place: status" "1" "$?"
expect "product export to an unwritable place: message" \
  "Cannot write $tl/no/such/dir/X.AUT: No such file or directory" "$(cat "$work/err")"
# Opened, but the settings cannot be written out: the file size limit, like a
# full disk, shows when the buffered lines go out at the close.
# (The message comes through a pipe, which the limit does not touch.)
out=$(cd "$tl" && trap '' XFSZ && ulimit -f 0 && ./TL.EXE EXPORT FULL.AUT 2>&1 >/dev/null; echo "rc=$?")
expect "product export past the file size limit: message and status" \
  "$(printf 'Cannot write FULL.AUT: File too large\nrc=1')" "$out"
expect "product export past the file size limit: nothing left" "" "$(names_in "$tl" 'FULL.AUT*')"
# A device is not the product's to replace: refused, and left a device.
(cd "$tl" && ./TL.EXE EXPORT /dev/full >/dev/null 2>"$work/err")
expect "product export to a device: status" "1" "$?"
expect "product export to a device: message" \
  "Cannot write /dev/full: Operation not permitted" "$(cat "$work/err")"
expect "product export to a device: still a device" "character special file" "$(stat -c %F /dev/full)"
for args in "EXPORT" "FOO" "EXPORT A B"; do
  # shellcheck disable=SC2086  # one argument per word
  (cd "$tl" && ./TL.EXE $args >/dev/null 2>&1)
  expect "product usage: TL $args" "2" "$?"
done

# The export never writes through what stands under its name: a link (to a file
# or dangling) and a hard link are replaced by the new file, the file outside is
# left as it was. A FIFO is refused without being opened (no reader: it would
# block), and so is a directory. Nothing of the work is left beside it.
settings=$(cd "$tl" && grep -v '^;' TOLLVAN.CFG | grep -v '^$' | tr -d '\r')
outside="$work/outside"
for kind in link dangling hardlink; do
  ex=$(fresh "export-$kind")
  cp "$tl/TOLLVAN.CFG" "$ex/"
  rm -f "$outside"
  case $kind in
    link) printf 'not yours\n' >"$outside"; ln -s "$outside" "$ex/TOLLVAN.AUT" ;;
    dangling) ln -s "$outside" "$ex/TOLLVAN.AUT" ;;
    hardlink) printf 'not yours\n' >"$outside"; ln "$outside" "$ex/TOLLVAN.AUT" ;;
  esac
  out=$(cd "$ex" && umask 022 && timeout 10 "$product" EXPORT TOLLVAN.AUT 2>&1; echo "rc=$?")
  expect "export over a $kind: message and status" "$(printf 'Configuration exported to TOLLVAN.AUT\nrc=0')" "$out"
  expect "export over a $kind: a plain file" "regular file" "$(stat -c %F "$ex/TOLLVAN.AUT" 2>&1)"
  expect "export over a $kind: the settings" "$settings" "$(cat "$ex/TOLLVAN.AUT")"
  expect "export over a $kind: mode as a new file's" "644 1" "$(stat -c '%a %h' "$ex/TOLLVAN.AUT")"
  case $kind in
    dangling) expect "export over a $kind: nothing outside" "" "$(ls "$outside" 2>/dev/null)" ;;
    *) expect "export over a $kind: the file outside" "not yours" "$(cat "$outside")" ;;
  esac
  expect "export over a $kind: nothing else" "TOLLVAN.AUT TOLLVAN.CFG" "$(names_in "$ex" | tr '\n' ' ' | sed 's/ $//')"
done
ex=$(fresh export-fifo)
cp "$tl/TOLLVAN.CFG" "$ex/"
mkfifo "$ex/TOLLVAN.AUT"
out=$(cd "$ex" && timeout 10 "$product" EXPORT TOLLVAN.AUT 2>&1; echo "rc=$?")
expect "export over a FIFO: refused" "$(printf 'Cannot write TOLLVAN.AUT: Operation not permitted\nrc=1')" "$out"
expect "export over a FIFO: still a FIFO" "fifo" "$(stat -c %F "$ex/TOLLVAN.AUT")"
expect "export over a FIFO: nothing else" "TOLLVAN.AUT TOLLVAN.CFG" "$(names_in "$ex" | tr '\n' ' ' | sed 's/ $//')"
ex=$(fresh export-dir)
cp "$tl/TOLLVAN.CFG" "$ex/"
mkdir "$ex/TOLLVAN.AUT"
out=$(cd "$ex" && timeout 10 "$product" EXPORT TOLLVAN.AUT 2>&1; echo "rc=$?")
case $out in "Cannot write TOLLVAN.AUT"*"rc=1") ;;
  *) expect "export over a directory: refused" "Cannot write TOLLVAN.AUT..., rc=1" "$out" ;; esac
expect "export over a directory: nothing else" "TOLLVAN.AUT TOLLVAN.CFG" "$(names_in "$ex" | tr '\n' ' ' | sed 's/ $//')"

# The configuration it reads: a FIFO under its name is not read (it would
# block) and not replaced, and the defaults are exported; a dangling link is
# not written through when the defaults are saved.
ex=$(fresh export-cfg-fifo)
mkfifo "$ex/TOLLVAN.CFG"
out=$(cd "$ex" && timeout 10 "$product" EXPORT X.AUT 2>&1; echo "rc=$?")
expect "configuration is a FIFO: message and status" "$(printf 'Configuration exported to X.AUT\nrc=0')" "$out"
[ -f "$ex/X.AUT" ] && expect "configuration is a FIFO: the defaults" "$(grep -v '^#' "$tl/FIRST.AUT")" "$(cat "$ex/X.AUT")"
[ -p "$ex/TOLLVAN.CFG" ] || expect "configuration is a FIFO: it stays" "fifo" "$(stat -c %F "$ex/TOLLVAN.CFG")"
ex=$(fresh export-cfg-dangling)
rm -f "$outside"
ln -s "$outside" "$ex/TOLLVAN.CFG"
(cd "$ex" && timeout 10 "$product" EXPORT X.AUT >/dev/null 2>&1)
expect "configuration is a dangling link: nothing outside" "" "$(ls "$outside" 2>/dev/null)"
expect "configuration is a dangling link: the defaults" "$(grep -v '^#' "$tl/FIRST.AUT")" "$(cat "$ex/X.AUT")"
# The dialling script of a first start: a dangling link under its name is
# replaced, not written through.
ex=$(fresh start-dsi-dangling)
rm -f "$outside"
ln -s "$outside" "$ex/DEFAULT.DSI"
(cd "$ex" && timeout 10 "$product" </dev/null >/dev/null 2>&1)
expect "dialling script is a dangling link: nothing outside" "" "$(ls "$outside" 2>/dev/null)"
if [ ! -f "$ex/DEFAULT.DSI" ] || [ -L "$ex/DEFAULT.DSI" ]; then
  expect "dialling script is a dangling link: replaced" "regular file" "$(stat -c %F "$ex/DEFAULT.DSI")"
fi
case $(cat "$ex/DEFAULT.DSI") in "; Tollvane dialling script"*) ;;
  *) expect "dialling script is a dangling link: the script" "; Tollvane dialling script..." "$(cat "$ex/DEFAULT.DSI")" ;; esac

# ---- The installer's two command lines -------------------------------------------
inst=$(fresh install)
cp "$product" "$inst/TL.EXE"
printf 'area=1\n' >"$inst/AREAS.DSI"
printf 'old\n' >"$inst/NODELIST.AUT"
out=$(cd "$inst" && PATH="$build/tools/pkzip:/usr/bin:/bin" "$command_com" /c TL EXPORT TOLLVAN.AUT ">NUL" 2>&1; echo "rc=$?")
expect "export line prints nothing" "rc=0" "$out"
[ -s "$inst/TOLLVAN.AUT" ] || expect "export line writes TOLLVAN.AUT" "non-empty file" "missing or empty"
out=$(cd "$inst" && PATH="$build/tools/pkzip:/usr/bin:/bin" "$command_com" /c PKZIP OLD-CFG.ZIP "*.AUT" "*.DSI" ">NUL" 2>&1; echo "rc=$?")
expect "archive line prints nothing" "rc=0" "$out"
expect "archive line stores the configuration" "AREAS.DSI NODELIST.AUT TOLLVAN.AUT" \
  "$(cd "$inst" && unzip -Z1 OLD-CFG.ZIP 2>&1 | sort | tr '\n' ' ' | sed 's/ $//')"
expect "archived export is the export" "$(cat "$inst/TOLLVAN.AUT")" "$(cd "$inst" && unzip -p OLD-CFG.ZIP TOLLVAN.AUT)"

if [ "$failures" -ne 0 ]; then
  echo "standins: $failures check(s) failed"
  exit 1
fi
echo "standins: all checks passed"
