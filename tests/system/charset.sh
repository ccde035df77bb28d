#!/usr/bin/env bash
# The installer's screens on a terminal that is not UTF-8. The real installer
# runs on a pseudo-terminal with LC_ALL=C and with a UTF-8 locale, through the
# same keys; an independent emulator (pyte) fed the bytes as ASCII must show
# every screen as the UTF-8 run shows it, lines as lines, full blocks as reversed
# blanks, and nothing above 7Fh may be written. tmux must take the lines as its
# line-drawing cells. The locale variables are read in their order.
#
#   bash charset.sh BUILD_DIR SOURCE_DIR
set -u
export LC_ALL=C.UTF-8  # this script's own text handling
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
exe=$build/release/TL-1062V.EXE
screens=$src/tests/termdriver/ptyscreen.py
py=/usr/bin/python3
[ -f "$exe" ] || { echo "FAIL: $exe not built"; exit 1; }
"$py" -c 'import pyte' 2>/dev/null || { echo "FAIL: pyte is needed (tools/setup.sh installs python3-pyte)"; exit 1; }
command -v tmux >/dev/null || { echo "FAIL: tmux is needed"; exit 1; }

# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" tvcharset  # $work, T, deadline, the clean-up
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)
keep_server
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/pane.bash"  # fail, bad, pane, wait_for

# run NAME [--utf8] KEYS... -- ENV...: the installer in a fresh drive, its screens
# to $work/NAME (--utf8: the emulator reads the bytes as UTF-8, for a reference).
run() {
  local name=$1 keys=()
  shift
  if [ "$1" = --utf8 ]; then keys+=(--utf8); shift; fi
  while [ "$1" != -- ]; do keys+=(--key "$1"); shift; done
  shift
  rm -rf "$work/C"
  mkdir -p "$work/C/DOWNLOAD"
  cp "$exe" "$build/release/TL-1062V.ZIP" "$work/C/DOWNLOAD/"
  local envs=() e
  for e in PATH=/usr/bin:/bin TERM=xterm TOLLVANE_DRIVE_C="$work/C" "$@"; do envs+=(--env "$e"); done
  (cd "$work/C/DOWNLOAD" && "$py" "$screens" "${envs[@]}" "${keys[@]}" -- ./TL-1062V.EXE > "$work/$name")
}
# row NAME SCREEN ROW: the text of one row of one screen.
row() { awk -v s="screen $2" -v r="row $3|" '$0 == s {on = 1; next} /^screen / {on = 0}
                                                 on && index($0, r) == 1 {print substr($0, length(r) + 1)}' "$work/$1"; }
reverse() { awk -v s="screen $2" -v r="reverse $3|" '$0 == s {on = 1; next} /^screen / {on = 0}
                                                     on && index($0, r) == 1 {print substr($0, length(r) + 1)}' "$work/$1"; }
highest() { sed -n 's/^highest byte //p' "$work/$1"; }
status() { sed -n 's/^exit //p' "$work/$1"; }

# ---- Every screen of a run to the cancel, with and without UTF-8 -------------------
# Title, terms, AGREE, the release page, ESC: the install directory, ESC: cancelled.
keys=('\r' 'AGREE\r' '\x1b' '\x1b' --)
run ascii "${keys[@]}" LC_ALL=C
run utf8 --utf8 "${keys[@]}" LC_ALL=C.UTF-8
for n in ascii utf8; do
  [ "$(status $n)" = 0 ] || bad "$n: exit status $(status $n)"
done
(( 16#$(highest ascii) < 0x80 )) || bad "LC_ALL=C: a byte of $(highest ascii)h was written"
(( 16#$(highest utf8) > 0x7F )) || bad "UTF-8: no byte above 7Fh, so the comparison proves nothing"
cmp_out=$("$py" "$screens" compare "$work/utf8" "$work/ascii")
[ "$(tail -1 <<<"$cmp_out")" = "0 cells differ" ] || bad "the screens differ:"$'\n'"$cmp_out"

# Some rows written out, so that a wrong comparison cannot hide a wrong screen.
rows_wanted=(
  "0|24|                  Press any key to begin installation procedure                 "
  "0|3|NSTA ┌───────────────────────────────────────────────────────────────────┐ LATIO"
  "1|0|AGREEMENT: ESC-Cancel                                                   Tollvane"
  "1|1|                                                                   B1062/Install"
  "1|2|┌SOFTWARE LICENSE AGREEMENT────────────────────────────────────────────────────┐"
  "1|23|└──────────────────────────────────────────────────────────────────────────────┘"
  "2|0|INTEGRITY TEST: F10-Perform test, ESC-Skip test                         Tollvane"
  "3|0|INSTALLATION: F10-Continue, ESC-Cancel                                  Tollvane"
)
for w in "${rows_wanted[@]}"; do
  IFS='|' read -r s r text <<<"$w"
  got=$(row ascii "$s" "$r")
  [ "$got" = "$text" ] || bad "LC_ALL=C screen $s row $r: '$got', want '$text'"
done
# The banner's full blocks: blanks in reverse video.
[ "$(reverse ascii 0 5 | cut -c12-17)" = RRRRRR ] || bad "banner row: $(reverse ascii 0 5)"
[ "$(row ascii 0 5 | cut -c12-17)" = "      " ] || bad "banner row: $(row ascii 0 5)"
grep -qF "Tollvane installation cancelled." "$work/ascii" || bad "LC_ALL=C: the cancel was not seen"

# ---- The locale: LC_ALL, then LC_CTYPE, then LANG; the first one set counts ----------
check_locale() {
  local want=$1
  shift
  run locale '\x1b' '\x1b' -- "$@"
  local top
  top=$(highest locale)
  if [ "$want" = ascii ]; then
    (( 16#$top < 0x80 )) || bad "$*: UTF-8 written (a byte of ${top}h)"
  else
    (( 16#$top > 0x7F )) || bad "$*: no UTF-8 written"
  fi
}
check_locale ascii LC_CTYPE=C LANG=C.UTF-8
check_locale ascii LC_ALL= LC_CTYPE=POSIX LANG=C.UTF-8
check_locale ascii LANG=en_US.ISO-8859-1
check_locale ascii
check_locale utf8 LANG=C.UTF-8
check_locale utf8 LC_ALL= LC_CTYPE= LANG=de_DE.utf8
check_locale utf8 LC_CTYPE=C.UTF-8 LANG=C

# ---- In tmux ------------------------------------------------------------------------
rm -rf "$work/C"
mkdir -p "$work/C/DOWNLOAD"
cp "$exe" "$build/release/TL-1062V.ZIP" "$work/C/DOWNLOAD/"
T new-session -d -s t -x 80 -y 25 \
  "cd '$work/C/DOWNLOAD' && env -i PATH=/usr/bin:/bin TERM=xterm LC_ALL=C TOLLVANE_DRIVE_C='$work/C' ./TL-1062V.EXE; sleep 60"
wait_for "Press any key"
T send-keys -t t Enter
wait_for "AGREEMENT: ESC-Cancel"
[ "$(pane | sed -n 1p)" = "AGREEMENT: ESC-Cancel                                                   Tollvane" ] ||
  bad "tmux: status line '$(pane | sed -n 1p)'"
# tmux marks its line-drawing cells with SO in what it captures.
frame=$(pane -e | sed -n 3p | sed 's/\x1b\[[0-9;]*m//g')
so=$'\x0e' si=$'\x0f'
[[ $frame == "${so}l${si}SOFTWARE LICENSE AGREEMENT${so}"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqk ]] ||
  bad "tmux: frame row $(cat -v <<<"$frame")"

[ $fail = 0 ] && echo "charset: all checks passed"
exit $fail
