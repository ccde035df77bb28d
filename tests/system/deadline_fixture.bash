# For deadline.sh: a fault table of one row that starts what a stuck fault row
# leaves behind, writes it down and then, as MODE says, waits past its deadline
# or ends at once. Run, not sourced:
#   TV_TEST_DEADLINE=2 bash deadline_fixture.bash BUILD_DIR SOURCE_DIR MODE NOTES
#
# What the row starts: the installer in a pane, held with SIGSTOP in the install
# directory dialog; a second installer in a session of its own (out of tmux's
# reach), its drive on a tmpfs mounted below $work when run as root, waiting for
# keys from a pipe. NOTES gets work=, sock=, pids= and mount= lines.
#
# MODE: sleep  the row waits in an external command
#       deaf   in a command that ignores SIGTERM
#       busy   in a loop of shell builtins
#       none   the row ends at once and the table with it
# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2317  # the row is called by name, through run_row
# shellcheck disable=SC2119  # launch has optional arguments
source "$(dirname "$0")/faults_lib.bash" "$1"
mode=$3
notes=$4

row_fixture() {
  launch
  to_install_dir || return
  local held second="" mount="" i
  held=$(installer_pid)
  [ -n "$held" ] || { bad "no installer process"; return; }
  signal STOP "$held"

  local drive=$sb/D
  if is_root; then
    mkdir -p "$drive"
    mount -t tmpfs -o size=4m tmpfs "$drive" || { bad "tmpfs mount failed"; return; }
    mount=$drive
  fi
  mkdir -p "$drive/C/DOWNLOAD"
  cp "$exe" "$zipfile" "$drive/C/DOWNLOAD/"
  (cd "$drive/C/DOWNLOAD" && sleep 1000 |
     setsid env -i TOLLVANE_DRIVE_C="$drive/C" PATH=/usr/bin:/bin TERM=xterm ./TL-1062V.EXE >out 2>&1) &
  disown  # the clean-up kills it; no word from the shell about that
  for ((i = 0; i < 100; i++)); do
    second=$(C=$drive/C installer_pid)
    [ -n "$second" ] && break
    sleep 0.05
  done
  [ -n "$second" ] || { bad "the second installer did not start"; return; }
  printf 'work=%s\nsock=%s\npids=%s\nmount=%s\n' "$work" "$sock" "$held $second $pane_pid" "$mount" > "$notes"
  seen "installers started"

  # Only now the deadline, so that a short one falls in the wait.
  deadline 600
  case $mode in
    sleep) sleep 1000 ;;
    deaf) (cd "$work" && exec bash -c 'trap "" TERM; sleep 1000') ;;
    busy) until [ -e "$work/never" ]; do :; done ;;
    none) ;;
  esac
}

run_row fixture row_fixture
finish
