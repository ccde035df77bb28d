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
# The run is held at one known call and killed there, as the kill table does
# (faults_kill.sh): strace kills the installer at the read of its own file that
# fetches the middle chunk of its largest member, MCFILES.ZIP, made 4 MB here.
# By then the new TL.EXE has taken its name (the first member goes in before
# the others) and the members after it wait under temporary names; nothing
# depends on how fast the extraction runs.
big_release() {
  mkdir -p "$sb/members"
  cp "$release/members/"* "$sb/members/"
  head -c 4000000 /dev/urandom > "$sb/members/MCFILES.ZIP"
  "$tlrelease" build --image "$build/TL-1062V.bin" --members "$sb/members" -o "$dl/TL-1062V.EXE" >/dev/null
}

# The number of the read of the installer's own file that fetches chunk CHUNK
# (1-based, 16,384 bytes each, as the members are copied) of member NAME: the
# file is read from its start, 64 KB a read (the head's read included), the
# members lying back to back.
read_of_chunk() {
  local want=$1 chunk=$2 k off name
  while read -r k _ off name _; do
    [[ $k =~ ^[0-9]+$ ]] || continue
    if [ "$name" = "$want" ]; then
      echo $(((off + (chunk - 1) * 16384) / 65536 + 1))
      return
    fi
  done < <("$tlrelease" list "$dl/TL-1062V.EXE")
}

row_killed_upgrade_then_rerun() {
  command -v strace >/dev/null || { bad "strace is needed (tools/setup.sh)"; return; }
  big_release
  earlier_install
  local at
  at=$(read_of_chunk MCFILES.ZIP $(((4000000 + 16383) / 16384 / 2)))
  [ -n "$at" ] || { bad "no MCFILES.ZIP in the release"; return; }
  launch -k "$at"
  to_install_dir || return
  answer_dir 'C:\TOLLVANE'
  wait_end 60 || return
  check_exit 137
  local reads
  reads=$(grep -c '^read(' "$sb/trace")
  if [ "$reads" = "$at" ]; then seen "killed at read $at, in MCFILES.ZIP"; else bad "killed at read $reads, want $at"; fi
  if cmp -s "$sb/members/TL.EXE" "$inst/TL.EXE"; then seen "new TL.EXE in place"; else bad "TL.EXE is not the new one"; fi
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
  left=$(names_in "$inst" '.tv-*' | tr '\n' ' ')
  if [ -n "$left" ]; then seen "temporaries left: ${left% }"; else bad "no temporary file left by the killed run"; fi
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
