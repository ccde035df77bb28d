#!/usr/bin/env bash
# Files written whole, with the real installer in a sandbox drive: an install
# directory that is a hard-linked backup of itself (cp -al) is installed into
# and upgraded without a byte of the backup changing, and an upgrade killed
# during the extraction leaves no half-written file under a release name, only
# temporary files, which the next run removes on its way to a complete upgrade.
#   bash replace.sh BUILD_DIR SOURCE_DIR
# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2317  # the rows are called by name, through run_row
# shellcheck disable=SC2119  # fresh_install_ends and launch have optional arguments
source "$(dirname "$0")/faults_lib.bash" "$1"
deadline 240  # CTest allows 300 (tests/CMakeLists.txt)


# An earlier install whose members differ from the release's (TL.EXE stays the
# sample product, which the export runs, with bytes added at its end), a marker
# and settings of its own.
earlier_install() {
  make_upgrade
  local f
  for f in "$inst"/*; do
    case ${f##*/} in
      TL.EXE) printf 'earlier\n' >> "$f" ;;
      *.AUT | *.DSI | OLD-CFG.ZIP | TOLLVAN.CFG) ;;
      *) printf 'earlier %s\n' "${f##*/}" > "$f" ;;
    esac
  done
  printf 'marker of the earlier upgrade\n' > "$inst/TOLLVAN.FCN"
  printf 'C:\\DOWNLOAD\r\nC:\\TOLLVANE\r\n' > "$inst/TOLLVAN.INS"
}

# A backup of the install directory in $sb/backup made of hard links, and the
# checksums of its files.
link_backup() {
  cp -al "$inst" "$sb/backup"
  (cd "$sb/backup" && md5sum -- *) > "$sb/backup.sum"
}

# Every file of the backup as it was, and no longer linked to the install.
check_backup() {
  if (cd "$sb/backup" && md5sum --quiet -c "$sb/backup.sum" >/dev/null 2>&1); then
    seen "backup intact"
  else
    bad "backup changed: $(cd "$sb/backup" && md5sum --quiet -c "$sb/backup.sum" 2>/dev/null | tr '\n' ' ')"
  fi
  local f name
  for f in "$inst"/*; do
    name=${f##*/}
    [ -e "$sb/backup/$name" ] || continue
    case $name in *.AUT | *.DSI | TOLLVAN.CFG) continue ;; esac  # not the installer's to write
    [ "$f" -ef "$sb/backup/$name" ] && bad "$name is still linked to the backup"
  done
}

check_no_temporaries() {
  local left
  left=$(names_in "$inst" '.tv-*')
  [ -z "$left" ] || bad "temporary files left: $left"
}

upgrade_ends() {
  upgrade_message_ends || return 1
  check_members "${1:-}"
  check_restored
}

# ---- A hard-linked backup ---------------------------------------------------------
row_fresh_over_links() {
  mkdir -p "$inst"
  printf 'earlier help\n' > "$inst/TLHELP.TXT"
  printf 'earlier list\n' > "$inst/MCFILES.LST"
  printf 'C:\\DOWNLOAD\r\nC:\\TOLLVANE\r\nthe backup'"'"'s third line\r\n' > "$inst/TOLLVAN.INS"
  link_backup
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  fresh_install_ends || return
  check_backup
  [ "$(cat "$inst/TOLLVAN.INS")" = $'C:\\DOWNLOAD\r\nC:\\TOLLVANE\r' ] || bad "TOLLVAN.INS holds '$(cat "$inst/TOLLVAN.INS")'"
  check_no_temporaries
}

row_upgrade_over_links() {
  earlier_install
  link_backup
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  upgrade_ends || return
  check_backup
  if [ ! -f "$inst/TOLLVAN.FCN" ] || [ -s "$inst/TOLLVAN.FCN" ]; then bad "TOLLVAN.FCN is not an empty file"; fi
  check_no_temporaries
}

# ---- An upgrade killed during the extraction -----------------------------------------
# A release with one member of 64 MB, so that the extraction takes a while.
big_release() {
  mkdir -p "$sb/members"
  cp "$release/members/"* "$sb/members/"
  head -c 64000000 /dev/urandom > "$sb/members/MCFILES.ZIP"
  "$tlrelease" build --image "$build/TL-1062V.bin" --members "$sb/members" -o "$dl/TL-1062V.EXE" >/dev/null
}

# The extraction under way: the new TL.EXE in place (so that the next run is
# an upgrade too) and a temporary file of the installer's in the directory.
extracting() { cmp -s "$sb/members/TL.EXE" "$inst/TL.EXE" && [ -n "$(names_in "$inst" '.tv-*')" ]; }

# Stops the installer when the extraction looks under way and, if it still is
# while the installer stands still, kills it.
kill_during_extraction() {
  local pid="" i
  for ((i = 0; i < 400; i++)); do
    pid=$(installer_pid)
    [ -n "$pid" ] && break
    sleep 0.05
  done
  [ -n "$pid" ] || { bad "no installer running"; return 1; }
  for ((i = 0; i < 20000; i++)); do
    if extracting; then
      signal STOP "$pid"
      if extracting; then
        signal KILL "$pid"
        return 0
      fi
      signal CONT "$pid"
    fi
    ours "$pid" || break
  done
  snapshot
  bad "never saw the extraction under way"
  return 1
}

row_killed_upgrade_then_rerun() {
  big_release
  earlier_install
  launch
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  kill_during_extraction || return
  wait_end 10 || return
  check_exit 137
  # Every release name holds the earlier file, a whole new member, or nothing.
  local f name half=""
  for f in "$sb/members"/*; do
    name=${f##*/}
    [ -e "$inst/$name" ] || continue
    cmp -s "$f" "$inst/$name" && continue
    [ "$(cat "$inst/$name")" = "earlier $name" ] && continue
    half+=" $name"
  done
  if [ -z "$half" ]; then seen "no half-written member"; else bad "half-written under release names:$half"; fi
  local left
  left=$(names_in "$inst" '.tv-*')
  if [ -n "$left" ]; then seen "temporary left: $left"; else bad "no temporary file left by the killed run"; fi
  # The next run, with the settings of the first: F10 at once.
  launch
  to_install_dir || return
  T send-keys -t "$sess" F10
  upgrade_ends "$sb/members" || return
  check_no_temporaries
}

run_row fresh-install-over-hard-links row_fresh_over_links
run_row upgrade-over-hard-links row_upgrade_over_links
run_row killed-upgrade-then-rerun row_killed_upgrade_then_rerun
finish
