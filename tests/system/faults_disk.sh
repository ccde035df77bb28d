#!/usr/bin/env bash
# Fault table, files and disks: the real installer in a sandbox drive with a full
# or small install drive, a read-only install directory, a file in the way of the
# write probe, and its own file cut short or made unreadable while it runs.
#   bash faults_disk.sh BUILD_DIR SOURCE_DIR
# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2317  # the rows are called by name, through run_row
# shellcheck disable=SC2119  # fresh_install_ends and launch have optional arguments
source "$(dirname "$0")/faults_lib.bash" "$1"
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)

exe_size=$(stat -c %s "$exe")

# A tmpfs of 600 KB (or $1) on the install directory (root only).
small_drive() {
  mkdir -p "$inst"
  if ! is_root; then skip "not root"; return 1; fi
  mount -t tmpfs -o "size=${1:-600k}" tmpfs "$inst" || { bad "tmpfs mount failed"; return 1; }
}

# ---- Control: a whole fresh install, as every row below starts it -----------------
row_control() {
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  fresh_install_ends || return
  [ -f "$inst/TOLLVAN.INS" ] || bad "no TOLLVAN.INS in the install directory"
}

# ---- The disk fills up during the extraction ---------------------------------------
# The disk-space test is passed by a file that counts as reclaimable (an earlier
# release's TLMAILER.EXE) but takes no room (sparse), so the 600 KB drive fills
# while the 1.7 MB release is written. The run must say which member failed, keep
# the user's files and end with 200, not as a success.
row_full_disk() {
  small_drive || return
  truncate -s 4M "$inst/TLMAILER.EXE"
  printf 'areas\n' > "$inst/AREAS.AUT"
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  wait_end 30 || return
  check_incomplete
  [ "$(cat "$inst/AREAS.AUT" 2>/dev/null)" = areas ] || bad "AREAS.AUT lost"
  [ -e "$dl/TL-1062V.EXE" ] || bad "the installer's file was removed"
  [ -e "$inst/TOLLVAN.FCN" ] && bad "TOLLVAN.FCN made"
  check_restored
}

# A limit on the size of files (ulimit -f, 200 KB): the first member above it
# fails as on a full disk, instead of the limit's signal killing the run with
# the terminal left raw.
row_file_size_limit() {
  launch -i "ulimit -f 200;"
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  wait_end 30 || return
  check_incomplete TL01.131
  check_restored
}

# The same on an upgrade, with the drive full to the last block from the start:
# the export and PKZIP cannot write, so the earlier OLD-CFG.ZIP must stay, and
# so must every other file of the user's.
row_full_disk_upgrade() {
  small_drive || return
  cp "$release/members/TL.EXE" "$inst/"
  truncate -s 4M "$inst/TLMAILER.EXE"
  make_user_files
  dd if=/dev/zero of="$inst/USERDATA.DB" bs=4k status=none 2>/dev/null
  local fill
  fill=$(md5sum < "$inst/USERDATA.DB")
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  wait_end 30 || return
  check_incomplete
  check_user_files all
  [ "$(md5sum < "$inst/USERDATA.DB")" = "$fill" ] || bad "USERDATA.DB changed"
  [ -z "$row_problems" ] && seen "user files and earlier OLD-CFG.ZIP kept"
  check_no_saved_archive
  check_restored
}

# The drive fills while the export runs (the command interpreter writes a spool
# file until the drive is full): the disk-space test before the removals fails,
# its message stands over the progress screen, exit 200, and the earlier release
# and the user's files are all still there.
row_full_after_export() {
  small_drive || return
  cp "$release/members/TL.EXE" "$inst/"
  truncate -s 1500000 "$inst/TLMAILER.EXE"
  make_user_files
  printf '#!/bin/sh\ndd if=/dev/zero of=SPOOL.TMP bs=4k status=none 2>/dev/null\nexit 0\n' > "$sb/FILL.COM"
  chmod +x "$sb/FILL.COM"
  launch COMSPEC="$sb/FILL.COM"
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  wait_end 30 || return
  check_exit 200
  local free want
  free=$(stat -f -c '%a * %S' "$inst")
  want=$(( (exe_size + 65536) / 1024 - ($((free)) + 1500000 + $(stat -c %s "$inst/TL.EXE")) / 1024 ))
  if pane | grep -qF "Insufficient disk space, an additional ${want}k is required." &&
     pane | grep -qF "INSTALLATION PROGRESS"; then
    seen "the ${want}k message over the progress screen"
  else
    snapshot
    bad "no ${want}k message over the progress screen"
  fi
  if cmp -s "$release/members/TL.EXE" "$inst/TL.EXE"; then seen "earlier release kept"; else bad "earlier TL.EXE removed"; fi
  check_user_files all
  check_restored
}

# ---- The install drive is too small from the start ----------------------------------
row_small_drive() {
  small_drive || return
  local free
  free=$(stat -f -c '%a * %S' "$inst")
  free=$((free))
  local want=$(( (exe_size + 65536) / 1024 - free / 1024 ))
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  wait_end || return
  check_exit 200
  alone_on_screen "Insufficient disk space, an additional ${want}k is required."
  [ -z "$(names_in "$inst")" ] || bad "files left on the install drive: $(names_in "$inst" | tr '\n' ' ')"
  grep -q 'C:\\TOLLVANE' "$dl/TOLLVAN.INS" 2>/dev/null || bad "TOLLVAN.INS in the start directory lacks the install directory"
  check_restored
}

# ---- The installer's own file while it runs ------------------------------------------
# Cut to 100,000 bytes between two dialogs. Linux refuses to write into a running
# program (text file busy), so where that holds the file cannot shrink in place:
# a cut copy then takes its name (as a new download over it would), and the
# installer goes on reading the file it opened at start-up, to a complete install.
# Where the host lets the file shrink, the members past the cut cannot be read:
# the run must say so and end with 200.
row_exe_truncated() {
  launch
  to_install_dir || return
  local in_place=false
  if truncate -s 100000 "$dl/TL-1062V.EXE" 2>/dev/null; then
    in_place=true
    seen "cut in place"
  else
    seen "in place refused (text busy)"
    head -c 100000 "$exe" > "$dl/cut" && mv -f "$dl/cut" "$dl/TL-1062V.EXE"
  fi
  answer_dir 'C:\TOLLVANE'
  if $in_place; then
    wait_end 30 || return
    check_exit 200
    [[ $(row_text 21) == "Unable to write "*": the installation is incomplete."* ]] \
      || { snapshot; bad "row 22 reads '$(row_text 21)'"; }
    check_restored
  else
    fresh_install_ends
  fi
}

# Made unreadable (and read-only) between the dialogs: the handle opened at
# start-up still reads it; the install completes.
row_exe_unreadable() {
  launch
  to_install_dir || return
  chmod 000 "$dl/TL-1062V.EXE"
  answer_dir 'C:\TOLLVANE'
  fresh_install_ends
}

# ---- A read-only install directory ---------------------------------------------------
# The error line on row 21, the user stays in the field; ESC then cancels.
expect_refused() {
  wait_for 'ERROR: "C:\TOLLVANE" cannot be created' || return
  seen "error line shown"
  local line
  line=$(row_text 17)
  [[ $line == *"C:\\TOLLVANE "* ]] || bad "field row: $line"
  T send-keys -t "$sess" Escape
  check_cancelled
}

row_readonly_dir() {
  mkdir -p "$inst"
  printf 'areas\n' > "$inst/AREAS.AUT"
  chmod 555 "$inst"
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  expect_refused
  [ "$(names_in "$inst" | tr '\n' ' ')" = "AREAS.AUT " ] || bad "install directory now holds: $(names_in "$inst" | tr '\n' ' ')"
}

# A directory on a drive mounted read-only (root only), with room for the release.
row_readonly_drive() {
  small_drive 4m || return
  printf 'areas\n' > "$inst/AREAS.AUT"
  mount -o remount,ro "$inst" || { bad "remount failed"; return; }
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  expect_refused
}

# ---- A file already named like the write probe ---------------------------------------
row_probe_exists() {
  mkdir -p "$inst"
  printf 'keep me\n' > "$inst/TE\$T.\$\$\$"
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  fresh_install_ends || return
  if [ "$(cat "$inst/TE\$T.\$\$\$" 2>/dev/null)" = "keep me" ]; then
    seen "TE\$T.\$\$\$ kept"
  else
    bad "TE\$T.\$\$\$ lost or changed"
  fi
  local probes
  probes=$(names_in "$inst" "TE\$T.\$\$[0-9]")
  [ -z "$probes" ] || bad "a probe file was left behind: $probes"
}

run_row control row_control
run_row full-disk-during-extraction row_full_disk
run_row file-size-limit row_file_size_limit
run_row full-disk-upgrade row_full_disk_upgrade
run_row drive-fills-during-export row_full_after_export
run_row install-drive-too-small row_small_drive
run_row installer-file-cut-short row_exe_truncated
run_row installer-file-unreadable row_exe_unreadable
run_row read-only-install-dir row_readonly_dir
run_row read-only-install-drive row_readonly_drive
run_row probe-file-exists row_probe_exists
finish
