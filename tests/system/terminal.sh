#!/usr/bin/env bash
# The terminal backend in a real terminal: tv_termdriver runs in a tmux pane;
# keys go in with send-keys, the pane is captured and compared, and after each
# way out (F10, SIGTERM, SIGINT, a crash, lost input) the pane's terminal must be
# back in its normal mode with a visible cursor. Keys wait while the terminal is
# too small; the end waits for no more input; TERM=dumb gets one line.
#
#   bash terminal.sh BUILD_DIR SOURCE_DIR
set -u
export LC_ALL=C.UTF-8  # text lengths in characters
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
driver=$build/tests/termdriver/tv_termdriver
pty=$build/tools/bench/tl_bench_pty
[ -x "$pty" ] || { echo "FAIL: $pty not built"; exit 1; }
[ -x "$driver" ] || { echo "FAIL: $driver not built"; exit 1; }
command -v tmux >/dev/null || { echo "FAIL: tmux is needed"; exit 1; }

# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" tvterm  # $work, T, deadline, the clean-up
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)
keep_server
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/pane.bash"  # fail, bad, pane, wait_for
esc=$(printf '\033')

row() { pane | sed -n "$(($1 + 1))p"; }  # 0-based row of the screen
colour_row() { pane -e | sed -n "$(($1 + 1))p"; }

# Starts the driver in a fresh 100 x 30 pane: start "ENV ASSIGNMENTS" [driver arguments].
# before="SHELL TEXT" start ...: the text stands in the pane's command line just
# before the driver (a command and "&&", or one whose output is piped in, "|").
# After the driver the pane records its exit status and the terminal's modes.
start() {
  local envs=$1
  shift
  rm -f "$work/exit" "$work/stty"
  T kill-session -t =t 2>/dev/null
  local args="" a
  for a in "$@"; do args+=" '$a'"; done
  T new-session -d -s t -x 100 -y 30 \
    "cd '$work' && ${before:-} env -i PATH=/usr/bin:/bin LANG=C.UTF-8 $envs '$driver'$args; echo \$? > '$work/exit'; stty -a > '$work/stty'; sleep 60"
}

ttyqueue=$src/tests/termdriver/ttyqueue.py
# Keys typed while the terminal is too small must stay unread: waits until the
# pane's terminal holds at least $1 bytes that no program has read (the keys
# have arrived), then makes the pane $2 (still too small) and waits for the
# size message for $2, an event the driver sees after the keys; the bytes must
# still be there, unread.
keys_stay_unread() {
  local tty n
  tty=$(T display -p -t t '#{pane_tty}')
  n=$("$ttyqueue" "$tty" --wait "$1") || { bad "the keys typed never stood unread in the terminal ($n bytes): read at once, or never typed"; return; }
  T resize-window -t t -x "${2%x*}" -y "${2#*x}"
  wait_for "this one is ${2%x*} x ${2#*x}." || return
  n=$("$ttyqueue" "$tty")
  [ "$n" -ge "$1" ] || bad "keys typed while too small were read: $n of $1 bytes left"
}

driver_pid() { pgrep -P "$(T display -p -t t '#{pane_pid}')" -x tv_termdriver; }

# Waits for the driver to end; checks its exit status and the restored terminal.
check_end() {
  local what=$1 want=$2
  for _ in $(seq 1 50); do
    [ -s "$work/stty" ] && break
    sleep 0.1
  done
  [ -s "$work/stty" ] || { bad "$what: the driver did not end"; return; }
  local got
  got=$(cat "$work/exit")
  [ "$got" = "$want" ] || bad "$what: exit status $got, want $want"
  local modes
  modes=$(tr ' ;' '[\n*]' < "$work/stty")
  for m in echo icanon isig icrnl opost; do
    echo "$modes" | grep -qx -- "$m" || bad "$what: terminal mode $m not restored"
  done
  [ "$(T display -p -t t '#{cursor_flag}')" = 1 ] || bad "$what: the cursor is not visible"
  [ "$(key_modes)" = 00 ] || bad "$what: keypad transmit mode not given back ($(key_modes))"
}

# The pane's application cursor keys and keypad flags: 11 while the driver asks
# for keypad transmit mode, 00 once it is given back.
key_modes() { T display -p -t t '#{keypad_cursor_flag}#{keypad_flag}'; }

# ---- The screen in colour -----------------------------------------------------
doing "the screen in colour"
start "TERM=xterm-256color"
wait_for "SOFTWARE INSTALLATION" || exit 1
[ "$(key_modes)" = 11 ] || bad "keypad transmit mode not asked for ($(key_modes))"
want_rows=(
  "0|TERMINAL: F10-End, ESC-Key                                              Tollvane"
  "1|                                                                   ß1062/Install"
  "4|│ DISPLAY COLOUR"
  "10|│ BOX ┌─┐ ß ■"
  "12|│         ┌INSTALLATION PROGRESS──"
  "14|│         │ 0%           25%           50%           75%         100% │        │"
  "15|│         │ ■∙∙∙∙∙∙∙∙∙∙∙∙∙■∙∙∙∙∙∙∙∙∙∙∙∙∙■∙∙∙∙∙∙∙∙∙∙∙∙∙■∙∙∙∙∙∙∙∙∙∙∙∙∙■ │        │"
  "23|└──────────────────────────────────────────────────────────────────────────────┘"
)
for w in "${want_rows[@]}"; do
  r=${w%%|*} text=${w#*|}
  got=$(row "$r")
  [ "${got:0:${#text}}" = "$text" ] || bad "row $r: '$got', want '$text...'"
done
got=$(row 2)
[ "${got:0:23}" = "┌SOFTWARE INSTALLATION─" ] || bad "row 2: $got"
[ -z "$(row 24 | tr -d ' ')" ] || bad "row 24 not blank: $(row 24)"

# Colours: PC attribute -> ANSI (blue and red swapped, intensity bright).
want_colours=(
  "0|${esc}[93m${esc}[40mTERMINAL: F10${esc}[36m-End, ${esc}[93mESC${esc}[36m-Key"  # 14 and 3
  "2|${esc}[36m┌SOFTWARE INSTALLATION"                                            # 131 -> 3
  "8|${esc}[30m${esc}[47mFIELD               ${esc}[36m${esc}[40m"                   # 212 -> 112
  "15|${esc}[30m${esc}[47m■∙∙∙∙∙∙∙∙∙∙∙∙∙■∙∙∙∙∙∙∙∙∙∙∙∙∙${esc}[93m${esc}[40m■∙"           # half filled
  "10|${esc}[97m${esc}[104mBLINK"                                                  # 0x9F: bright background
)
for w in "${want_colours[@]}"; do
  r=${w%%|*} text=${w#*|}
  colour_row "$r" | grep -qF -- "$text" || bad "colours of row $r: $(colour_row "$r" | cat -v)"
done

# ---- Keys ------------------------------------------------------------------------
doing "keys"
# tmux key name (or -l text) and the key word the driver must show.
keys=(
  "Up 4800" "Down 5000" "Left 4B00" "Right 4D00" "Home 4700" "End 4F00"
  "PPage 4900" "NPage 5100" "IC 5200" "DC 5300" "F1 3B00" "F4 3E00" "F5 3F00"
  "F12 8600" "Escape 011B" "M-a 1E00" "M-1 3B00" "M-5 3F00" "C-c 2E03" "C-z 2C1A" "C-n 310E"
  "BSpace 0E08" "Enter 1C0D" "Tab 0F09" "a 1E61" "-l:é 0082" "-l:ß 00E1" "-l:€x 2D78"
)
n=0
for k in "${keys[@]}"; do
  name=${k% *} word=${k#* }
  case $name in
    -l:*) T send-keys -t t -l "${name#-l:}" ;;
    *) T send-keys -t t "$name" ;;
  esac
  n=$((n + 1))
  wait_for "COUNT $n " || break
  got=$(row 5)
  [[ $got == "│ KEY $word "* ]] || bad "key $name: '$got', want KEY $word"
done
[ -n "$(driver_pid)" ] || bad "Ctrl+C or Ctrl+Z ended the driver"

# ESC alone only after its short wait, and not swallowed by a following key.
T send-keys -t t Escape
sleep 0.2
T send-keys -t t b
n=$((n + 2))
wait_for "COUNT $n "
row 7 | grep -qF "011B 3062" || bad "ESC then b: $(row 7)"

# A long gauge with Idle: the screen follows, the run ends with the bar full.
T send-keys -t t g
wait_for "GAUGE DONE"
colour_row 15 | grep -qF "${esc}[30m${esc}[47m■∙∙∙∙∙∙∙∙∙∙∙∙∙■∙∙∙∙∙∙∙∙∙∙∙∙∙■∙∙∙∙∙∙∙∙∙∙∙∙∙■∙∙∙∙∙∙∙∙∙∙∙∙∙■${esc}[36m" \
  || bad "gauge not full: $(colour_row 15 | cat -v)"

# Too small in one dimension only is too small.
for size in 100x24 79x30; do
  T resize-window -t t -x "${size%x*}" -y "${size#*x}"
  wait_for "this one is ${size%x*} x ${size#*x}."
done

# Too small, then large again.
T resize-window -t t -x 60 -y 20
wait_for "80 x 25 or larger;"
wait_for "this one is 60 x 20."
T resize-window -t t -x 100 -y 30
wait_for "SOFTWARE INSTALLATION"
pane | grep -qF "or larger" && bad "the size message stayed after the resize"
got=$(row 4)
[ "${got:0:17}" = "│ DISPLAY COLOUR " ] || bad "after the resize, row 4: $got"

# While too small, no key is read: keys typed wait, and count once the screen
# can be seen again, in order.
T resize-window -t t -x 60 -y 20
wait_for "this one is 60 x 20."
T send-keys -t t a
T send-keys -t t Up
keys_stay_unread 4 60x21  # a, and ESC O A
pane | grep -qF "this one is 60 x 21." || bad "keys typed while too small: the size message went"
T resize-window -t t -x 100 -y 30
n=$((n + 3))  # the g, and the two keys that waited
wait_for "COUNT $n "
row 7 | grep -qF "1E61 4800 " || bad "keys that waited: $(row 7)"

# Stopped from outside: normal modes while stopped; continued: raw again and a full repaint.
tty=$(T display -p -t t '#{pane_tty}')
kill -TSTP "$(driver_pid)"
sleep 0.3
stty -a -F "$tty" | tr ' ;' '[\n*]' | grep -qx echo || bad "stopped: the terminal still echoes nothing"
[ "$(key_modes)" = 00 ] || bad "stopped: keypad transmit mode still on ($(key_modes))"
printf '\033[2J\033[HJUNK' > "$tty"
kill -CONT "$(driver_pid)"
wait_for "SOFTWARE INSTALLATION"
sleep 0.2
pane | grep -qF JUNK && bad "no full repaint after SIGCONT"
stty -a -F "$tty" | tr ' ;' '[\n*]' | grep -qx -- -echo || bad "continued: not in raw mode again"
[ "$(key_modes)" = 11 ] || bad "continued: keypad transmit mode not asked for again ($(key_modes))"

# Terminated from outside: restored, and dead by SIGTERM.
kill -TERM "$(driver_pid)"
check_end "SIGTERM" 143

# ---- Other ways out ----------------------------------------------------------------
doing "other ways out"
start "TERM=xterm-256color"
wait_for "SOFTWARE INSTALLATION"
kill -INT "$(driver_pid)"
check_end "SIGINT from outside" 130

start "TERM=xterm-256color"
wait_for "SOFTWARE INSTALLATION"
T send-keys -t t F9
check_end "a crash (abort)" 134

start "TERM=xterm-256color"
wait_for "SOFTWARE INSTALLATION"
kill -HUP "$(driver_pid)"
check_end "hang-up: every key is ESC" 4

start "TERM=xterm-256color"
wait_for "SOFTWARE INSTALLATION"
T send-keys -t t F10
check_end "F10" 3

# F10 typed while the terminal is too small ends nothing until it can be seen.
start "TERM=xterm-256color"
wait_for "SOFTWARE INSTALLATION"
T resize-window -t t -x 70 -y 20
wait_for "this one is 70 x 20."
T send-keys -t t x
T send-keys -t t F10
keys_stay_unread 6 70x21  # x, and ESC [ 2 1 ~
[ -n "$(driver_pid)" ] || bad "F10 was read while the terminal was too small"
[ -e "$work/exit" ] && bad "the driver ended while the terminal was too small"
T resize-window -t t -x 100 -y 30
check_end "F10 typed while too small, read once large again" 3
pane | grep -qF "2D78 4400 " || bad "keys that waited: $(pane | grep LAST)"

# Alt+0 is F10, for terminals that take F10 for their own menu.
start "TERM=xterm-256color"
wait_for "SOFTWARE INSTALLATION"
T send-keys -t t M-0
check_end "Alt+0 as F10" 3

# ---- Monochrome --------------------------------------------------------------------
doing "monochrome"
for envs in "TERM=xterm-256color NO_COLOR=1" "TERM=vt220" ""; do  # "": TERM unset
  start "$envs"
  wait_for "SOFTWARE INSTALLATION"
  row 4 | grep -qF "DISPLAY MONO" || bad "$envs: $(row 4)"
  line=$(colour_row 8)
  [[ $line == *"${esc}[7mFIELD"* ]] || bad "$envs: field not in reverse video: $(echo "$line" | cat -v)"
  [[ $(colour_row 0) == *"${esc}[1mTERMINAL: F10"* ]] || bad "$envs: status highlight not bold: $(colour_row 0 | cat -v)"
  colour_row 2 | grep -q "${esc}\[3[0-7]m" && bad "$envs: colours on a monochrome screen"
  T send-keys -t t F10
  check_end "$envs" 3
done
start "TERM=linux"
wait_for "SOFTWARE INSTALLATION"
colour_row 10 | grep -qF "${esc}[97m${esc}[44mBLINK" || bad "TERM=linux: blink bit: $(colour_row 10 | cat -v)"
row 4 | grep -qF "DISPLAY COLOUR" || bad "TERM=linux: $(row 4)"

# ---- Plain output before the full screen -------------------------------------------
doing "plain output before the full screen"
before="echo BEFORE THE RUN &&" start "TERM=xterm" --plain 'Plain line \xe1'
wait_for "Plain line"
[ "$(row 0)" = "BEFORE THE RUN" ] || bad "plain output cleared the screen: $(row 0)"
[[ $(row 1) == "Plain line "* ]] || bad "plain line not at the cursor: $(row 1)"
T send-keys -t t x
wait_for "SOFTWARE INSTALLATION"
pane | grep -qF "BEFORE THE RUN" && bad "the full screen did not clear the terminal"
T send-keys -t t F10
check_end "plain then full screen" 3

# ---- Keys from a pipe: end of input is ESC, one at a time ----------------------------
doing "keys from a pipe"
before="printf 'ab\\033[A' |" start "TERM=xterm"
check_end "keys from a pipe" 4
pane | grep -qF "COUNT 8 " || bad "keys from a pipe: $(pane | grep COUNT)"
pane | grep -qF "1E61 3062 4800 011B 011B" || bad "keys from a pipe: $(pane | grep LAST)"

# ---- The hand-over of stuffed keys ---------------------------------------------------
doing "the hand-over of stuffed keys"
# shellcheck disable=SC2016  # the batch file's own $1 and $2
printf 'echo "ran $1 $2" > handover.out\n' > "$work/HELLO.BAT"
chmod +x "$work/HELLO.BAT"
start "TERM=xterm-256color" --handover "hello one  two"
wait_for "SOFTWARE INSTALLATION"
T send-keys -t t F10
check_end "hand-over" 3
[ "$(cat "$work/handover.out" 2>/dev/null)" = "ran one two" ] || bad "hand-over: the command did not run as typed"

start "TERM=xterm-256color" --handover "nosuchprog x"
wait_for "SOFTWARE INSTALLATION"
T send-keys -t t F10
check_end "hand-over of an unknown program" 3
wait_for "Bad command or file name"

# ---- TERM=dumb: one line says what is needed, nothing else is written ---------------
dumb_line="The installer needs a terminal that can move its cursor; TERM=dumb cannot."
py=/usr/bin/python3
screens=$src/tests/termdriver/ptyscreen.py
"$py" "$screens" --raw "$work/dumb.raw" --env PATH=/usr/bin:/bin --env TERM=dumb --env LANG=C.UTF-8 \
  -- "$driver" > "$work/dumb.out"
[ "$(sed -n 's/^exit //p' "$work/dumb.out")" = 200 ] || bad "TERM=dumb: $(grep ^exit "$work/dumb.out")"
printf '%s\r\n' "$dumb_line" | cmp -s - "$work/dumb.raw" || bad "TERM=dumb wrote: $(cat -v "$work/dumb.raw")"
# A plain line before the screen is still shown, as on any terminal.
"$py" "$screens" --raw "$work/dumb.raw" --env PATH=/usr/bin:/bin --env TERM=dumb --env LANG=C.UTF-8 \
  --key x -- "$driver" --plain 'Plain line' > "$work/dumb.out"
[ "$(sed -n 's/^exit //p' "$work/dumb.out")" = 200 ] || bad "TERM=dumb, plain line first: $(grep ^exit "$work/dumb.out")"
printf 'Plain line\r\n%s\r\n' "$dumb_line" | cmp -s - "$work/dumb.raw" ||
  bad "TERM=dumb, plain line first, wrote: $(cat -v "$work/dumb.raw")"
# In a pane: the line, then the shell.
start "TERM=dumb"
check_end "TERM=dumb" 200
[ "$(row 0)" = "$dumb_line" ] || bad "TERM=dumb: the pane shows '$(row 0)'"

# ---- The end waits for no more input ---------------------------------------------------
# F10 to the exit on a pseudo-terminal: the least of seven runs stays far below
# the 20 ms that a wait for more input at the end would take.
least=""
for _ in 1 2 3 4 5 6 7; do
  out=$("$pty" install --env PATH=/usr/bin:/bin --env TERM=xterm --env LANG=C.UTF-8 --last $'\033[21~' -- "$driver")
  us=$(sed -n 's/.*last_key_to_exit_us=\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$us" ] || { bad "no timing: $out"; break; }
  if [ -z "$least" ] || [ "$us" -lt "$least" ]; then least=$us; fi
done
if [ -z "$least" ] || [ "$least" -ge 15000 ]; then bad "F10 to the exit takes at least ${least} us"; fi
# What is already in the input when the run ends is drained whole: more than the
# installer reads at once follows F10, and none of it reaches the shell.
T kill-session -t =t
rm -f "$work/rest"
T new-session -d -s t -x 100 -y 30 \
  "cd '$work' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm '$driver'; read -t 1 -n 200 -r rest; printf '%s' \"\$rest\" > '$work/rest'; sleep 60"
wait_for "SOFTWARE INSTALLATION"
T send-keys -t t -l "$(printf '\033[21~'; for _ in $(seq 1 40); do printf '\033[A'; done)"
for _ in $(seq 1 50); do [ -e "$work/rest" ] && break; sleep 0.1; done
[ -e "$work/rest" ] || bad "the driver did not end after F10"
[ -s "$work/rest" ] && bad "input left for the shell: $(cat -v "$work/rest")"

[ $fail = 0 ] && echo "terminal: all checks passed"
exit $fail
