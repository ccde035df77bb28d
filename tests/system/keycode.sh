#!/usr/bin/env bash
# tlkeycode, the key-code tool: keys typed in a tmux pane must each give one line
# with the bytes the terminal sent and the installer's key word; three ESCs end
# it with the terminal's modes back. Bytes from a pipe are decoded the same way.
#
#   bash keycode.sh BUILD_DIR SOURCE_DIR
set -u
export LC_ALL=C.UTF-8
build=$(cd "$1" && pwd)
tool=$build/tools/keycode/tlkeycode
[ -x "$tool" ] || { echo "FAIL: $tool not built"; exit 1; }
command -v tmux >/dev/null || { echo "FAIL: tmux is needed"; exit 1; }
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" tvkeycode  # $work, T, deadline, the clean-up
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)
keep_server
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/pane.bash"  # fail, bad, pane, wait_for
# A line of the tool's table: bytes, spelled out, key words (blanks squeezed).
# shellcheck disable=SC2119  # the pane as it is, no capture options
has_line() { pane | tr -s ' ' | grep -qxF -- "$1" || bad "no line '$1'"; }

# ---- From a pipe ---------------------------------------------------------------
out=$(printf '\033[21~\033[Ax\033\033\303\251\033[99~\0330\0331' | "$tool" | tr -d '\r' | tr -s ' ')
status=$?
want=(
  "1b 5b 32 31 7e ESC [ 2 1 ~ 4400 F10"
  "1b 5b 41 ESC [ A 4800 Up"
  "78 x 2D78 'x'"
  "1b ESC 011B ESC"
  "1b c3 a9 ESC \\xC3 \\xA9 (no key: dropped)"
  "1b 5b 39 39 7e ESC [ 9 9 ~ (no key: dropped)"
  "1b 30 ESC 0 4400 F10"
  "1b 31 ESC 1 3B00 F1"
)
for w in "${want[@]}"; do
  grep -qxF -- "$w" <<<"$out" || bad "pipe: no line '$w' in:"$'\n'"$out"
done
[ "$status" = 0 ] || bad "pipe: exit status $status"

# ---- Its arguments -------------------------------------------------------------
# --help says what the tool does on standard output and succeeds; an argument it
# does not know is an error on standard error.
help_out=$("$tool" --help 2>/dev/null)
status=$?
[ "$status" = 0 ] || bad "--help: exit status $status, want 0"
grep -q "^usage: tlkeycode" <<<"$help_out" || bad "--help: no usage on standard output: $help_out"
grep -q "Exit status" <<<"$help_out" || bad "--help: the exit codes are not named: $help_out"
"$tool" --bogus >/dev/null 2>"$work/err" </dev/null
status=$?
[ "$status" = 2 ] || bad "--bogus: exit status $status, want 2"
grep -qF -- "--bogus" "$work/err" || bad "--bogus: not named on standard error: $(cat "$work/err")"

# ---- In a terminal -------------------------------------------------------------
T new-session -d -s t -x 100 -y 30 \
  "cd '$work' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm '$tool'; echo \$? > '$work/exit'; stty -a > '$work/stty'; sleep 60"
wait_for "key word" || exit 1
# The installer's key modes while it runs (application cursor keys and keypad).
key_modes() { T display -p -t t '#{keypad_cursor_flag}#{keypad_flag}'; }
[ "$(key_modes)" = 11 ] || bad "keypad transmit mode not asked for ($(key_modes))"
send() {
  T send-keys -t t "$@"
  sleep 0.1  # more than the ESC wait, so that keys do not run together
}
send F10; send Up; send M-0; send M-a; send -l é; send C-c; send x
wait_for "2D78 'x'"
has_line "1b 5b 32 31 7e ESC [ 2 1 ~ 4400 F10"
has_line "1b 4f 41 ESC O A 4800 Up"  # keypad transmit mode: application cursor keys
has_line "1b 30 ESC 0 4400 F10"
has_line "1b 61 ESC a 1E00 Alt+A"
has_line "c3 a9 \\xC3 \\xA9 0082 code page 437 character 82h"
has_line "03 \\x03 2E03 Ctrl+C"
# One Ctrl+C, an ESC, another key: nothing ends it yet.
send Escape; send Escape; send y
wait_for "'y'"
[ -e "$work/exit" ] && bad "ended before three ESCs in a row"
send Escape; send Escape; send Escape
for _ in $(seq 1 50); do [ -s "$work/stty" ] && break; sleep 0.1; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || bad "three ESCs: exit status $(cat "$work/exit" 2>/dev/null)"
modes=$(tr ' ;' '[\n*]' < "$work/stty" 2>/dev/null)
for m in echo icanon isig icrnl opost; do
  echo "$modes" | grep -qx -- "$m" || bad "terminal mode $m not restored"
done
[ "$(key_modes)" = 00 ] || bad "keypad transmit mode not given back ($(key_modes))"

# Ctrl+C twice ends it as well.
rm -f "$work/exit" "$work/stty"
T kill-session -t =t
T new-session -d -s t -x 100 -y 30 \
  "cd '$work' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm '$tool'; echo \$? > '$work/exit'; stty -a > '$work/stty'; sleep 60"
wait_for "key word" || exit 1
send C-c; send C-c
for _ in $(seq 1 50); do [ -s "$work/stty" ] && break; sleep 0.1; done
[ "$(cat "$work/exit" 2>/dev/null)" = 0 ] || bad "Ctrl+C twice: exit status $(cat "$work/exit" 2>/dev/null)"

[ $fail = 0 ] && echo "keycode: all checks passed"
exit $fail
