#!/usr/bin/env bash
# Fault table, the programs around an upgrade: the command interpreter that
# COMSPEC names missing, absent, failing or crashing, and PKZIP missing from the
# search path. Every row upgrades an earlier install that holds the user's
# configuration (*.AUT, *.DSI, an earlier OLD-CFG.ZIP); none of it may be lost,
# and the upgrade goes on to its normal end.
#   bash faults_children.sh BUILD_DIR SOURCE_DIR
# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2317  # the rows are called by name, through run_row
source "$(dirname "$0")/faults_lib.bash" "$1"
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)


# A command interpreter stand-in that does the given shell text instead.
# The ones that fail also write on the screen, which must be repainted.
fake_comspec() {
  printf '#!/bin/sh\n%s\n' "$1" > "$sb/FAKE.COM"
  chmod +x "$sb/FAKE.COM"
}

# Runs the upgrade to its end with the given launch arguments.
upgrade_run() {
  make_upgrade
  launch "$@"
  to_install_dir || return 1
  answer_dir 'C:\TOLLVANE'
  upgrade_message_ends || return 1
  [ -f "$inst/TOLLVAN.FCN" ] || bad "no TOLLVAN.FCN"
  pane | grep -qE "Bad command|JUNK-FROM-CHILD" && { snapshot; bad "a child's output stayed on the screen"; }
  check_members
  check_restored
}

# The export did not run and the earlier archive stands as it was.
nothing_ran() {
  [ -e "$inst/TOLLVAN.AUT" ] && bad "TOLLVAN.AUT exported although nothing could run"
  check_user_files all
  archive_holds "EARLIER.AUT"
  [ -z "$row_problems" ] && seen "user files and earlier OLD-CFG.ZIP kept"
  check_no_saved_archive
}

# ---- The command handed over after a fresh install ------------------------------------
# It leaves the terminal raw (a TL that the lookup finds before TL.EXE): the
# installer gives the shell the terminal's modes back all the same.
row_handover_leaves_raw() {
  mkdir -p "$inst"
  printf '#!/bin/sh\nstty raw -echo\necho handed over > HANDED\n' > "$inst/TL"
  chmod +x "$inst/TL"
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  wait_end 30 || return
  check_exit 0
  if [ -f "$inst/HANDED" ]; then seen "TL ran"; else bad "the handed-over TL did not run"; fi
  check_restored
}

# ---- Control: the upgrade with the real stand-ins ------------------------------------
row_control() {
  upgrade_run || return
  check_user_files
  archive_holds "AREAS.AUT MODEM.DSI NODES.AUT TOLLVAN.AUT"
  [ -z "$row_problems" ] && seen "new OLD-CFG.ZIP with the exported TOLLVAN.AUT"
}

row_unset() { upgrade_run -COMSPEC && nothing_ran; }
row_nothing() { upgrade_run COMSPEC="$sb/NOWHERE/COMMAND.COM" && nothing_ran; }
row_dos_nothing() { upgrade_run 'COMSPEC=C:\NOWHERE\COMMAND.COM' && nothing_ran; }

row_fails() {
  fake_comspec 'echo JUNK-FROM-CHILD >&2; exit 1'
  upgrade_run COMSPEC="$sb/FAKE.COM" && nothing_ran
}

row_crashes() {
  # It also writes on the screen and leaves the terminal without echo.
  fake_comspec 'echo JUNK-FROM-CHILD; stty -echo -icanon; kill -SEGV $$'
  upgrade_run COMSPEC="$sb/FAKE.COM" && nothing_ran
}

# The export runs; PKZIP is not found, so the earlier archive must survive.
row_no_pkzip() {
  upgrade_run PATH=/usr/bin:/bin || return
  if [ -f "$inst/TOLLVAN.AUT" ]; then seen "TOLLVAN.AUT exported"; else bad "no TOLLVAN.AUT"; fi
  check_user_files all
  archive_holds "EARLIER.AUT"
  [ -z "$row_problems" ] && seen "earlier OLD-CFG.ZIP kept"
}

# The terminal goes away while the export runs (the interpreter waits a little
# first): the upgrade still goes to its end, with the configuration saved.
row_hangup_export() {
  make_upgrade
  printf '#!/bin/sh\ntouch "%s/started"\nsleep 1\nexec "%s" "$@"\n' "$sb" "$comspec" > "$sb/SLOW.COM"
  chmod +x "$sb/SLOW.COM"
  launch -n COMSPEC="$sb/SLOW.COM"
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  local i
  for ((i = 0; i < 200; i++)); do [ -e "$sb/started" ] && break; sleep 0.05; done
  [ -e "$sb/started" ] || { bad "the export never started"; return; }
  T kill-pane -t "$sess"
  seen "terminal gone during the export"
  wait_end 30 || return
  check_exit 0
  [ -f "$inst/TOLLVAN.FCN" ] || bad "no TOLLVAN.FCN"
  check_members
  check_user_files
  local held
  held=$(unzip -Z1 "$inst/OLD-CFG.ZIP" 2>/dev/null | sort | tr '\n' ' ')
  case $held in
    "AREAS.AUT MODEM.DSI NODES.AUT "*|"EARLIER.AUT ") seen "OLD-CFG.ZIP holds $held" ;;
    *) bad "OLD-CFG.ZIP holds '$held'" ;;
  esac
}

run_row upgrade-control row_control
run_row comspec-unset row_unset
run_row comspec-host-path-to-nothing row_nothing
run_row comspec-dos-path-to-nothing row_dos_nothing
run_row comspec-child-exits-1 row_fails
run_row comspec-child-crashes row_crashes
run_row pkzip-missing row_no_pkzip
run_row hangup-during-export row_hangup_export
run_row handover-leaves-terminal-raw row_handover_leaves_raw
finish
