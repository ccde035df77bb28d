#!/usr/bin/env bash
# Fault table, the terminal: hang-ups in every dialog and during the extraction
# (the pane really closed), hang-up and termination signals, resizes, a small
# terminal, monochrome, and keys that do not come from a terminal.
#   bash faults_terminal.sh BUILD_DIR SOURCE_DIR
# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2317  # the rows are called by name, through run_row
# shellcheck disable=SC2119  # check_user_files and launch have optional arguments
source "$(dirname "$0")/faults_lib.bash" "$1"
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)

# strace, where it is there and allowed, shows what the installer still writes
# to a terminal that has gone; without it those rows check the rest.
have_strace=false
strace -qq -o /dev/null true 2>/dev/null && have_strace=true

# ---- A release big enough to interrupt ------------------------------------------------
# Four members of 20 MB: the extraction takes long enough that a signal or a
# hang-up sent when member 1 appears lands in the middle of it.
big=$work/big
make_big_release() {
  [ -f "$big/TL-1062V.EXE" ] && return 0
  mkdir -p "$big/members"
  cp "$release/members/"* "$big/members/"
  local f
  for f in TL01.131 TL03.131 TL04.131 TL05.131; do
    head -c 20000000 /dev/urandom > "$big/members/$f"
  done
  "$tlrelease" build --image "$build/TL-1062V.bin" --members "$big/members" -o "$big/TL-1062V.EXE" >/dev/null
}
use_big_release() {
  make_big_release || { bad "could not build the big release"; return 1; }
  ln -f "$big/TL-1062V.EXE" "$dl/TL-1062V.EXE"
}

# Busy-waits (no sleep: the extraction is quick) until the file exists.
wait_file() {
  local end=$((SECONDS + ${2:-20}))
  until [ -e "$1" ]; do
    [ "$SECONDS" -ge "$end" ] && { bad "$1 never appeared"; return 1; }
  done
  return 0
}

# The run is through the dialogs and the extraction has begun: member 1 is
# there. The installer is then held (SIGSTOP) so that the fault surely comes in
# the middle of the extraction; resume_installer lets it go on with the fault
# pending (a signal) or in place (a closed terminal).
# An upgrade (big_upgrade=true) finds only TL.EXE of an earlier release and the
# user's files; there member 2 is the sign that the extraction has begun.
held_pid=""
big_upgrade=false
start_big_install() {
  use_big_release || return 1
  local first=TL.EXE
  if $big_upgrade; then
    make_user_files
    cp "$release/members/TL.EXE" "$inst/"
    first=TLUTIL.EXE
  fi
  launch "$@"
  to_install_dir || return 1
  held_pid=$(installer_pid)
  [ -n "$held_pid" ] || { bad "no installer process"; return 1; }
  answer_dir 'C:\TOLLVANE'
  wait_file "$inst/$first" 30 || return 1
  signal STOP "$held_pid"
  if [ -e "$inst/TLHELP.TXT" ]; then
    signal CONT "$held_pid"
    skip "the extraction ended before it could be held"
    return 1
  fi
  seen "fault during the extraction, $(names_in "$inst" | wc -l) files in the install directory"
}
resume_installer() { signal CONT "$held_pid"; }

# ---- Hang-ups: the terminal really goes away ---------------------------------------------
# The pane is killed, which closes the terminal and sends SIGHUP; the pane's shell
# ignores that and records the installer's exit status.
# hangup_in DIALOG_STEPS: the steps that bring the run to the dialog.
hangup_in() {
  local trace=()
  $have_strace && trace=(-s)
  launch -n "${trace[@]}"
  "$@" || return
  sleep 0.3  # the dialog waits for a key
  T kill-pane -t "$sess"
  wait_end || return
  check_exit 0
  if $have_strace; then
    if grep -qF 'Tollvane installation cancelled.' "$sb/trace"; then
      seen "cancel message written"
    else
      bad "the cancel message was never written"
    fi
    restore_attempted
  fi
  [ -e "$inst" ] && bad "the install directory was made"
  [ -e "$dl/TOLLVAN.INS" ] && bad "TOLLVAN.INS written"
  seen "terminal gone"
}
# What the trace shows of the restore on a terminal that has gone: the last
# mode change asks for canonical mode with echo, and a visible cursor was written.
restore_attempted() {
  local last
  last=$(grep -E 'ioctl\([0-9]+, .*TCSETS' "$sb/trace" | tail -1)
  [[ $last == *ICANON* && $last == *ECHO* ]] || bad "last mode change: ${last:0:120}"
  grep -F 'write(' "$sb/trace" | tail -1 | grep -qF '\33[?25h' || bad "no visible cursor written at the end"
  [ -z "$row_problems" ] && seen "restore attempted"
}
to_title() { at_title; }
to_terms() { at_title && past_title; }
to_release_dir() { at_title && past_title && past_terms; }

# The warning after a failed integrity test also waits for a key. Byte 1000 of
# the ZIP is overwritten with one that differs from it (it may already be an X).
to_corrupt_warning() {
  local byte=X
  [ "$(od -An -c -j 1000 -N 1 "$dl/TL-1062V.ZIP" | tr -d ' ')" = X ] && byte=Y
  printf '%s' "$byte" | dd of="$dl/TL-1062V.ZIP" bs=1 seek=1000 conv=notrunc status=none
  at_title && past_title && past_terms || return 1
  T send-keys -t "$sess" F10
  wait_for "RELEASE FILE CORRUPT: F10-Install anyway"
}

row_hangup_title() { hangup_in to_title; }
row_hangup_terms() { hangup_in to_terms; }
row_hangup_release() { hangup_in to_release_dir; }
row_hangup_install() { hangup_in to_install_dir; }
row_hangup_warning() { hangup_in to_corrupt_warning; }

# During the extraction of an upgrade: it runs to its end (the upgrade message
# goes to a terminal that is not there); exit 0, every member and every file of
# the user's in place.
row_hangup_extraction() {
  big_upgrade=true
  start_big_install -n || return
  T kill-pane -t "$sess"
  resume_installer
  wait_end 60 || return
  check_exit 0
  check_members "$big/members"
  check_user_files
  archive_holds "AREAS.AUT MODEM.DSI NODES.AUT TOLLVAN.AUT"
  [ -f "$inst/TOLLVAN.FCN" ] || bad "no TOLLVAN.FCN"
  [ -z "$row_problems" ] && seen "user files kept"
  rm -f "$inst"/TL0?.131
}

# ---- Hang-up signal alone: the terminal stays and shows what happened ------------------------
row_sighup_terms() {
  launch
  to_terms || return
  signal HUP "$(installer_pid)"
  check_cancelled
}

# During the extraction: it goes on to the end and the hand-over starts the product.
row_sighup_extraction() {
  big_upgrade=false
  start_big_install || return
  signal HUP "$held_pid"
  resume_installer
  fresh_install_ends -t 60 "$big/members"
  rm -f "$inst"/TL0?.131
}

# ---- SIGTERM ----------------------------------------------------------------------------
# signal_in_dialog SIGNAL STATUS: the installer dies by the signal (128 + its
# number) with the terminal restored, whichever signal it is.
signal_in_dialog() {
  launch
  to_install_dir || return
  signal "$1" "$(installer_pid)"
  wait_end || return
  check_exit "$2"
  [ -e "$inst" ] && bad "the install directory was made"
  check_restored
}
row_sigterm_dialog() { signal_in_dialog TERM 143; }
row_sigusr1_dialog() { signal_in_dialog USR1 138; }

# During the extraction of an upgrade: the members written so far stay, the
# user's files and the new OLD-CFG.ZIP too.
row_sigterm_extraction() {
  big_upgrade=true
  start_big_install || return
  signal TERM "$held_pid"
  resume_installer
  wait_end || return
  check_exit 143
  [ -e "$inst/TLHELP.TXT" ] && bad "the extraction went on after SIGTERM"
  check_user_files
  archive_holds "AREAS.AUT MODEM.DSI NODES.AUT TOLLVAN.AUT"
  [ -z "$row_problems" ] && seen "user files kept"
  check_restored
  rm -f "$inst"/TL0?.131
}

# ---- Sizes --------------------------------------------------------------------------------
size_message_for() {
  wait_for "The installer needs a terminal of 80 x 25 or larger;" || return 1
  wait_for "this one is $1. Please enlarge it." || return 1
  pane | grep -qF "INSTALLATION" && { snapshot; bad "the screen shows through the size message"; }
  seen "size message for $1"
}

# Smaller during the install directory dialog, then back: the same screen again,
# and the install goes on to its end.
row_resize() {
  launch
  to_install_dir || return
  local before
  before=$(pane)
  T resize-window -t "$sess" -x 60 -y 20
  size_message_for "60 x 20" || return
  T resize-window -t "$sess" -x 80 -y 25
  wait_for "DIRECTORY TO INSTALL TOLLVANE" || return
  sleep 0.2
  if [ "$(pane)" = "$before" ]; then seen "screen back as it was"; else snapshot; bad "screen differs after the resize"; fi
  answer_dir 'C:\TOLLVANE'
  fresh_install_ends
}

# Too small from the start: the message instead of the title screen; keys wait.
row_small_start() {
  launch -x 70 -y 20
  size_message_for "70 x 20" || return
  T resize-window -t "$sess" -x 80 -y 25
  at_title || return
  seen "title screen after enlarging"
  past_title || return
  T send-keys -t "$sess" Escape
  check_cancelled
}

# Keys typed while the terminal is too small must stay unread: waits until the
# installer's terminal holds at least $1 bytes that no program has read (the
# keys have arrived), then makes the pane 70 x 21 (still too small) and waits
# for its size message, an event the installer sees after the keys; the bytes
# must still be there, unread.
ttyqueue=$(dirname "$0")/../termdriver/ttyqueue.py
keys_stay_unread() {
  local tty n
  tty=$(T display -p -t "$sess" '#{pane_tty}')
  n=$("$ttyqueue" "$tty" --wait "$1") || { bad "the keys typed never stood unread in the terminal ($n bytes): read at once, or never typed"; return 1; }
  T resize-window -t "$sess" -x 70 -y 21
  size_message_for "70 x 21" || return 1
  n=$("$ttyqueue" "$tty")
  [ "$n" -ge "$1" ] || { bad "keys typed while too small were read: $n of $1 bytes left"; return 1; }
}

# Made too small in the install directory dialog, F10 typed blind: nothing is
# installed unseen; once the screen can be seen, the F10 that waited goes on
# with the install from where it was.
row_small_keys_wait() {
  launch
  to_install_dir || return
  T send-keys -t "$sess" -l 'C:\TOLLVANE'
  sleep 0.2
  T resize-window -t "$sess" -x 70 -y 20
  size_message_for "70 x 20" || return
  T send-keys -t "$sess" F10
  keys_stay_unread 5 || return  # ESC [ 2 1 ~
  if [ -e "$inst" ] || [ -e "$dl/TOLLVAN.INS" ]; then
    bad "F10 typed blind was read: the install went on unseen"
  else
    seen "F10 waits"
  fi
  T resize-window -t "$sess" -x 80 -y 25
  leave_product || return
  wait_end || return
  check_exit 0
  check_members
  check_restored
}

# A run that ends while the terminal is too small: its last word must still be
# read. The screen's rows then stand as plain lines, the last message among them.
small_end_shows() {
  wait_end 30 || return
  check_exit "$2"
  if pane | grep -qF "or larger"; then
    snapshot
    bad "the size message stayed at the end"
  fi
  if pane | grep -qF -- "$1"; then seen "'$1' read"; else snapshot; bad "'$1' not on the screen"; fi
  check_restored
}

# Too small all along: keys typed wait (the run does not go on unseen); then the
# terminal hangs up, every key is ESC, and the run cancels.
row_small_cancel() {
  launch -x 70 -y 20
  size_message_for "70 x 20" || return
  local pid
  pid=$(installer_pid)
  T send-keys -t "$sess" Enter
  T send-keys -t "$sess" Escape
  keys_stay_unread 2 || return  # CR and ESC
  if [ -s "$sb/exit" ]; then
    bad "keys typed blind were read: the run ended"
    return
  fi
  if pane | grep -qF "this one is 70 x 21."; then seen "keys wait"; else snapshot; bad "the size message went"; fi
  signal HUP "$pid"
  small_end_shows "Tollvane installation cancelled." 0
}

# Too small all along, and then the terminal goes away (the pane is closed; the
# installer, not the session's leader, gets no SIGHUP of its own): keys were not
# being read, yet the hang-up is seen, every key is ESC and the run cancels.
row_small_gone() {
  launch -n -x 70 -y 20
  size_message_for "70 x 20" || return
  sleep 0.3
  T kill-pane -t "$sess"
  wait_end 10 || return
  check_exit 0
  [ -e "$dl/TOLLVAN.INS" ] && bad "TOLLVAN.INS written"
  seen "terminal gone while too small"
}

# Made too small while the extraction runs (the installer is held meanwhile):
# the upgrade ends unseen, and its message is read.
row_small_upgrade() {
  big_upgrade=true
  start_big_install || return
  T resize-window -t "$sess" -x 70 -y 20
  sleep 0.2
  resume_installer
  small_end_shows 'Upgrade to ß1062 is complete.  Type "TL" to run Tollvane.' 0
  check_members "$big/members"
  check_user_files
  rm -f "$inst"/TL0?.131
}

# ---- Monochrome --------------------------------------------------------------------------
# NO_COLOR: no colour is ever sent, only the monochrome looks; the install completes.
row_no_color() {
  launch NO_COLOR=1
  to_install_dir || return
  local colours
  colours=$(pane_colours | grep -oE $'\e\\[[0-9;]*m' | tr -d '\e[m' | tr ';' '\n' | sort -u | tr '\n' ' ')
  if echo " $colours" | grep -qE ' (3[0-9]|4[0-9]|9[0-7]|10[0-7]) '; then
    bad "colour codes on the screen: $colours"
  else
    seen "attributes only ${colours% }"
  fi
  pane_colours | grep -qF $'\e[7m' || bad "no reverse video for the field"
  answer_dir 'C:\TOLLVANE'
  fresh_install_ends
}

# ---- Keys that do not come from a terminal --------------------------------------------------
# From a pipe (a FIFO the row writes into as each screen comes up), the whole
# install; the end of that input then ends the product started by the hand-over.
row_stdin_pipe() {
  mkfifo "$sb/keys"
  launch -i "<'$sb/keys'"
  exec 3>"$sb/keys"
  at_title || return
  printf '\r' >&3
  wait_for "AGREEMENT: ESC-Cancel" || return
  printf 'AGREE\r' >&3
  wait_for "INTEGRITY TEST: F10-Perform test" || return
  printf '\033' >&3
  wait_for "DIRECTORY TO INSTALL TOLLVANE" || return
  printf 'C:\\TOLLVANE\033[21~' >&3
  wait_for "Press Enter to leave." 30 || return
  exec 3>&-
  fresh_install_ends -i
}

# Standard input at its end from the start: every key is ESC, the run cancels.
row_stdin_null() {
  launch -i "</dev/null"
  check_cancelled
  [ -e "$dl/TOLLVAN.INS" ] && bad "TOLLVAN.INS written"
}

# No terminal at all: its own session, input from /dev/null, the screen to a file.
row_no_terminal() {
  local status=0
  (cd "$dl" && timeout 20 setsid -w env -i TOLLVANE_DRIVE_C="$C" PATH=/usr/bin:/bin TERM=xterm \
     ./TL-1062V.EXE </dev/null >"$sb/out" 2>&1) || status=$?
  if [ "$status" = 0 ]; then seen "exit 0"; else bad "exit status $status"; fi
  if grep -qF 'Tollvane installation cancelled.' "$sb/out"; then
    seen "cancel message on standard output"
  else
    bad "standard output lacks the cancel message"
  fi
}

run_row hangup-title row_hangup_title
run_row hangup-terms row_hangup_terms
run_row hangup-release-dir row_hangup_release
run_row hangup-install-dir row_hangup_install
run_row hangup-corrupt-zip-warning row_hangup_warning
run_row hangup-extraction row_hangup_extraction
run_row sighup-terms row_sighup_terms
run_row sighup-extraction row_sighup_extraction
run_row sigterm-dialog row_sigterm_dialog
run_row sigusr1-dialog row_sigusr1_dialog
run_row sigterm-extraction row_sigterm_extraction
run_row resize-during-run row_resize
run_row small-terminal-at-start row_small_start
run_row small-terminal-keys-wait row_small_keys_wait
run_row small-terminal-cancel row_small_cancel
run_row small-terminal-gone row_small_gone
run_row small-terminal-upgrade row_small_upgrade
run_row no-color row_no_color
run_row stdin-pipe row_stdin_pipe
run_row stdin-dev-null row_stdin_null
run_row no-terminal-at-all row_no_terminal
finish
