#!/usr/bin/env bash
# Kill table: an upgrade killed with SIGKILL at each of its stages, then run
# again. The earlier install holds release 1061 (every name of the release with
# other bytes, program files that only it had, the data files that the new
# release rebuilds, its settings and marker files) and the user's
# configuration. A row kills the installer at one exact point and checks what a
# user finds then: every release name holds the earlier file, the new one or
# nothing, never a part of one; the user's *.AUT and *.DSI files and the last
# configuration archive are intact; the terminal can be used again (SIGKILL
# leaves no chance to restore it: the pane resets it with stty sane and says so).
# Then the user runs the installer again in the same terminal, and that run must
# complete with exit 0, every member correct, and no stray file left.
#
# How each row hits its point (strace, without -f, traces the installer alone,
# never its children; the row's line names the call that was hit):
#   - while a child runs: the earlier TL.EXE (the export) or a PKZIP in front of
#     the stand-in waits for the row; the row kills the installer, which is in
#     its wait4 for that child (strace logs it), and then lets the child go on,
#     as a child outlives its killed parent;
#   - removals: strace kills on the unlink of one name (-P NAME);
#   - extraction: strace kills on the Nth read of the installer's own file
#     (-P), N taken from the control row's trace, so the row knows which chunk
#     of which member that read brings (the file is read ahead, 64 KB a read);
#   - housekeeping: the unlink of one name of the second list; for TOLLVAN.INS
#     and TOLLVAN.FCN the last call that changes what the name holds (a write
#     into it, an open that truncates it, or a rename onto it), found in the
#     control row's trace.
#   bash faults_kill.sh BUILD_DIR SOURCE_DIR
# shellcheck source-path=SCRIPTDIR
# shellcheck disable=SC2317  # the rows are called by name, through run_row
# shellcheck disable=SC2119  # check_user_files and fresh_install_ends have optional arguments
source "$(dirname "$0")/faults_lib.bash" "$1"
deadline 200  # CTest allows 300 (tests/CMakeLists.txt)

command -v strace >/dev/null || { echo "FAIL: strace is needed (tools/setup.sh)"; exit 1; }

new_settings=$'C:\\DOWNLOAD\r\nC:\\TOLLVANE\r\n'

# The release's members in order: k, size, offset, name (from the container).
mapfile -t member_table < <("$tlrelease" list "$exe" | awk '$1 ~ /^[0-9]+$/ { print $1, $2, $3, $4 }')
[ "${#member_table[@]}" = 14 ] || { echo "FAIL: tlrelease list gave ${#member_table[@]} members"; exit 1; }
member_names=()
for m in "${member_table[@]}"; do
  read -r _ _ _ name <<< "$m"
  member_names+=("$name")
done

# Names of release 1061 that the new release does not carry (removed before the
# extraction: the first list), and data files that every run removes after it.
earlier_only=(TLMAILER.EXE TLMAILER.OVR TLEDIT.EXE TLEDIT.OVR TL00.131 TL02.131 $'TL02\u00a0.131')
rebuilt=(DATABASE.DAT DATABASE.IX TLNODEL.DAT TLNODEL.IX TLQUEUE.DAT TLQUEUE.IX)

# ---- The earlier install ------------------------------------------------------------
# Release 1061 in the install directory, kept as it was in $sb/before. Its TL.EXE
# is the sample product behind a script, which waits before an export while
# $sb/hold-export exists. The user's files come from make_user_files.
make_earlier() {
  mkdir -p "$inst" "$sb/product" "$sb/bin"
  cp "$release/members/TL.EXE" "$sb/product/TL.EXE"
  local name
  for name in "${member_names[@]}"; do
    [ "$name" = TL.EXE ] && continue
    local size
    size=$(stat -c %s "$release/members/$name")
    yes "Tollvane 1061 $name" | head -c $((size * 3 / 4 + 100)) > "$inst/$name"
  done
  cat > "$inst/TL.EXE" <<EOF
#!/bin/sh
# TL.EXE of Tollvane 1061, the sample product behind this script.
if [ "\$1" = EXPORT ] && [ -e '$sb/hold-export' ]; then
  : > '$sb/export-started'
  while [ ! -e '$sb/export-go' ]; do sleep 0.05; done
fi
exec '$sb/product/TL.EXE' "\$@"
EOF
  chmod +x "$inst/TL.EXE" "$inst/TLUTIL.EXE"
  for name in "${earlier_only[@]}" "${rebuilt[@]}"; do
    printf 'Tollvane 1061 %s\r\n' "$name" > "$inst/$name"
  done
  printf 'C:\\OLDDL\r\nC:\\TOLLVANE\r\n' > "$inst/TOLLVAN.INS"
  printf 'converted by 1061\r\n' > "$inst/TOLLVAN.FCN"
  make_user_files
  rm -rf "$sb/before"
  cp -a "$inst" "$sb/before"
}

# ---- The pane -----------------------------------------------------------------------
# kill_launch [TRACER...]: the installer in a fresh pane, in C:\DOWNLOAD, under the
# tracer when one is given (its log in $sb/trace). After the run the pane's
# shell records the status ($sb/exit) and the terminal's modes as the run left
# them ($sb/stty.killed); when they are not those of a usable terminal it runs
# stty sane and shows the cursor again (noted in $sb/reset); then ($sb/shell)
# an interactive shell with the installer's environment takes the pane, for
# the user's next commands.
kill_launch() {
  local tracer="" a
  for a in "$@"; do tracer+=" '$a'"; done
  cat > "$sb/pane.sh" <<EOF
trap '' HUP
cd '$dl' || exit 1
export TOLLVANE_DRIVE_C='$C' COMSPEC='$comspec' PATH='$sb/bin:$pkzip_dir:/usr/bin:/bin' \\
       TERM=xterm-256color LANG=C.UTF-8 HOME='$sb'
$tracer ./TL-1062V.EXE
echo \$? > '$sb/exit'
stty -a > '$sb/stty.killed' 2>&1
if tr ' ;' '\n\n' < '$sb/stty.killed' | grep -qxE -- '-(icanon|echo|isig|icrnl|opost)'; then
  stty sane
  printf '\033[?25h'
  : > '$sb/reset'
fi
: > '$sb/shell'
PS1='\$ ' exec bash --norc --noprofile -i
EOF
  rm -f "$sb/exit" "$sb/stty" "$sb/stty.killed" "$sb/reset" "$sb/shell" "$sb/last-pane" "$sb/trace"
  T kill-session -t "=$sess" 2>/dev/null
  T new-session -d -s "$sess" -x 80 -y 25 "env -i bash '$sb/pane.sh'"
}

# Goes through the dialogs of an upgrade to C:\TOLLVANE (the run goes on alone).
start_upgrade() { to_install_dir && answer_dir 'C:\TOLLVANE'; }

# wait_gone: until no process works in the install directory (the children of
# a killed installer finish what they were doing), at most 10 seconds.
in_install_dir() {
  find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$inst" -o -lname "$inst/*" \) 2>/dev/null | grep -q .
}
wait_gone() {
  local i
  for ((i = 0; i < 200; i++)); do
    in_install_dir || return 0
    sleep 0.05
  done
  bad "processes still work in the install directory"
  return 1
}

# wait_file FILE [SECONDS]: until it exists.
wait_file() {
  local i
  for ((i = 0; i < ${2:-15} * 20; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  snapshot
  bad "${1##*/} never appeared"
  return 1
}

# The run ended by SIGKILL (the pane's shell sees 128 + 9).
check_killed() {
  wait_end 30 || return 1
  local got
  got=$(cat "$sb/exit")
  if [ "$got" = 137 ]; then
    seen "killed (status 137)"
  else
    snapshot
    bad "the installer was not killed: exit status $got"
    return 1
  fi
}

# The call at which the trace shows the installer killed, paths from drive C:.
traced_hit() {
  [ -s "$sb/trace" ] || { echo "no trace"; return; }
  grep -q '^+++ killed by SIGKILL' "$sb/trace" || { echo "trace shows no SIGKILL"; return; }
  grep -v -e '^+++' -e '^---' "$sb/trace" | tail -1 | sed -e "s|$C|C:|g" -e 's/AT_FDCWD<[^>]*>, //' -e 's/ *= ?$//' | cut -c1-72
}

# hit_was PATTERN: the traced call matches this (extended) pattern.
hit_was() {
  local hit
  hit=$(traced_hit)
  if [[ $hit =~ $1 ]]; then seen "hit: $hit"; else bad "hit: $hit, want /$1/"; fi
}

# ---- What the kill left -----------------------------------------------------------
# Each release name holds the new member, the earlier file or nothing.
check_release_names() {
  local name new=0 old=0 none=0
  for name in "${member_names[@]}"; do
    local f=$inst/$name
    if [ ! -e "$f" ]; then
      none=$((none + 1))
    elif cmp -s "$f" "$release/members/$name"; then
      new=$((new + 1))
    elif cmp -s "$f" "$sb/before/$name"; then
      old=$((old + 1))
    else
      bad "$name holds $(stat -c %s "$f") bytes of neither release"
    fi
  done
  seen "release names: $new new, $old earlier, $none absent"
}

# A file written whole (the settings file, the marker): the earlier one, the
# new content ($2) or nothing.
check_whole() {
  local f=$inst/$1
  [ -e "$f" ] || { seen "$1 absent"; return; }
  if cmp -s "$f" "$sb/before/$1"; then
    seen "$1 earlier"
  elif [ "$(cat "$f"; echo .)" = "$2." ]; then
    seen "$1 new"
  else
    bad "$1 holds $(stat -c %s "$f") bytes, neither the earlier nor the new file"
  fi
}

# new_archive_ok: OLD-CFG.ZIP is a sound archive of this upgrade: the user's
# files and the exported TOLLVAN.AUT, each as it stands in the directory.
new_archive_ok() {
  local a=$inst/OLD-CFG.ZIP name
  unzip -tqq "$a" >/dev/null 2>&1 || return 1
  [ "$(unzip -Z1 "$a" 2>/dev/null | sort | tr '\n' ' ')" = "AREAS.AUT MODEM.DSI NODES.AUT TOLLVAN.AUT " ] ||
    return 1
  for name in AREAS.AUT MODEM.DSI NODES.AUT TOLLVAN.AUT; do
    cmp -s <(unzip -p "$a" "$name") "$inst/$name" || return 1
  done
}

# The last configuration archive: the earlier OLD-CFG.ZIP as it was, or a new
# sound one; an earlier one set aside as OLD-CFG.$$$ must be whole too.
check_archive_after_kill() {
  local earlier aside=$inst/OLD-CFG.\$\$\$
  earlier=$(awk '$2 == "OLD-CFG.ZIP" { print $1 }' "$sb/user.sum")
  if [ -e "$aside" ]; then
    if [ "$(md5sum < "$aside" | cut -d' ' -f1)" = "$earlier" ]; then
      seen "earlier archive aside as OLD-CFG.\$\$\$"
    else
      bad "OLD-CFG.\$\$\$ is not the earlier archive"
    fi
  fi
  if [ ! -e "$inst/OLD-CFG.ZIP" ]; then
    [ -e "$aside" ] || bad "no configuration archive left"
  elif [ "$(md5sum < "$inst/OLD-CFG.ZIP" | cut -d' ' -f1)" = "$earlier" ]; then
    seen "earlier OLD-CFG.ZIP intact"
  elif new_archive_ok; then
    seen "new OLD-CFG.ZIP sound"
  else
    bad "OLD-CFG.ZIP is neither the earlier archive nor a sound new one"
  fi
}

# The terminal after the kill: what the run left (raw modes, hidden cursor are
# expected of SIGKILL), reset by the pane when needed, then a command typed in
# the shell must echo and run.
check_terminal_usable() {
  wait_file "$sb/shell" 5 || return
  if [ -e "$sb/reset" ]; then
    seen "terminal left raw, reset (stty sane, cursor shown)"
  else
    seen "terminal modes usable"
  fi
  [ "$(T display -p -t "$sess" '#{cursor_flag}')" = 1 ] || bad "cursor hidden after the kill"
  # shellcheck disable=SC2016  # the pane's shell expands it
  T send-keys -t "$sess" -l 'echo usable $((6*7))'
  T send-keys -t "$sess" Enter
  if wait_for "usable 42" 5; then seen "shell usable"; fi
}

# clean_since PROBLEMS TEXT: seen TEXT when no problem came after PROBLEMS.
clean_since() {
  [ "$row_problems" = "$1" ] && [[ ", $row_seen, " != *", $2, "* ]] && seen "$2"
  return 0
}

# The names that the install directory holds now and did not before, other
# than the release's and the export's (what the next run has to clear away).
note_left() {
  local -A known=() name
  local left=""
  for name in "${member_names[@]}" TOLLVAN.AUT; do known[$name]=1; done
  while IFS= read -r name; do
    [ -n "${known[$name]:-}" ] || [ -e "$sb/before/$name" ] || left+=" $name"
  done < <(names_in "$inst")
  [ -z "$left" ] || seen "left by the kill:$left"
}

# Everything that the kill may have left, once its children are done.
after_kill() {
  wait_gone || return 1
  note_left
  check_release_names
  check_whole TOLLVAN.INS "$new_settings"
  check_whole TOLLVAN.FCN ""
  check_user_files
  check_archive_after_kill
  check_terminal_usable
}

# ---- The run again -----------------------------------------------------------------
# The user runs the installer again in the same shell, with the keys of an
# upgrade. It is an upgrade when a TL.EXE is there; otherwise (the kill came
# after the removal of TL.EXE) the installer sees a fresh install, and hands
# over to the product, which waits for Enter.
rerun() {
  local mode=upgrade
  [ -n "$(names_in "$inst" '[Tt][Ll].[Ee][Xx][Ee]')" ] || mode=fresh
  rm -f "$sb/exit" "$sb/stty"
  T send-keys -t "$sess" -l "./TL-1062V.EXE; echo \$? > '$sb/exit'; stty -a > '$sb/stty' 2>&1"
  T send-keys -t "$sess" Enter
  start_upgrade || return 1
  if [ "$mode" = fresh ]; then
    seen "rerun: fresh install (no TL.EXE left)"
    local before=$row_problems
    fresh_install_ends || return 1
    clean_since "$before" "terminal restored"
  else
    seen "rerun: upgrade"
    upgrade_message_ends || return 1
    check_members
    local before=$row_problems
    check_restored
    clean_since "$before" "terminal restored"
    if [ ! -f "$inst/TOLLVAN.FCN" ] || [ -s "$inst/TOLLVAN.FCN" ]; then bad "TOLLVAN.FCN is not the empty marker"; fi
  fi
  check_user_files
  archive_holds "AREAS.AUT MODEM.DSI NODES.AUT TOLLVAN.AUT"
  new_archive_ok || bad "OLD-CFG.ZIP does not hold this upgrade's files as they stand"
  [ "$(cat "$inst/TOLLVAN.INS"; echo .)" = "$new_settings." ] || bad "TOLLVAN.INS is not the new settings"
  check_no_strays "$mode"
}

# Nothing in the install directory that the release does not name, besides the
# user's and the product's files (and, after a fresh rerun, files of release 1061
# that only an upgrade removes); nothing else on the drive.
check_no_strays() {
  local before=$row_problems
  local -A allowed=() left=()
  local name
  for name in "${member_names[@]}" AREAS.AUT NODES.AUT MODEM.DSI OLD-CFG.ZIP TOLLVAN.CFG \
              TOLLVAN.AUT TOLLVAN.INS TOLLVAN.FCN DEFAULT.DSI; do
    allowed[$name]=1
  done
  if [ "$1" = fresh ]; then
    for name in "${earlier_only[@]}"; do
      [ -e "$inst/$name" ] && { allowed[$name]=1; left[$name]=1; }
    done
  fi
  local strays=""
  while IFS= read -r name; do
    [ -n "${allowed[$name]:-}" ] || strays+=" $name"
  done < <(names_in "$inst")
  [ -z "$strays" ] || bad "stray files in the install directory:$strays"
  [ ${#left[@]} = 0 ] || seen "left of 1061 by the fresh install: ${!left[*]}"
  local rest
  rest=$(names_in "$C" | tr '\n' ' ')
  [ "$rest" = "DOWNLOAD TOLLVANE " ] || bad "drive C: holds $rest"
  rest=$(names_in "$dl" | tr '\n' ' ')
  [ "$rest" = "TL-1062V.EXE TL-1062V.ZIP TOLLVAN.INS " ] || bad "C:\\DOWNLOAD holds $rest"
  clean_since "$before" "no stray file"
}

# ---- Control: the upgrade to its end, traced ----------------------------------------
# Its trace (the file calls, each descriptor with its path) is the map by which
# the other rows choose their call:
#   $work/reads  one line "member chunk N" per chunk of a member (16,384 bytes,
#                as the members are copied) that the Nth read of the
#                installer's own file brings: where the chunk begins;
#   $work/puts   one line "NAME HOW SYSCALL N" for TOLLVAN.INS and TOLLVAN.FCN:
#                the last call of the run that changes what NAME holds, the Nth
#                SYSCALL of the run (HOW "all": a rename onto the name) or the
#                Nth SYSCALL on NAME (HOW "path": a write into it, an open that
#                creates or truncates it).
row_control() {
  make_earlier
  kill_launch strace -y -o "$sb/trace" -e trace=lseek,read,write,openat,rename,renameat,renameat2
  start_upgrade || return
  wait_end 30 || return
  check_exit 0
  check_members
  check_user_files
  archive_holds "AREAS.AUT MODEM.DSI NODES.AUT TOLLVAN.AUT"
  check_no_strays upgrade
  local members="" m k size off name
  for m in "${member_table[@]}"; do
    read -r k size off name <<< "$m"
    members+="$k:$size:$off "
  done
  # Each read covers the bytes from where the file stands (a seek's result) on.
  awk -v exe="<$dl/TL-1062V.EXE>," -v members="$members" '
    BEGIN { n = split(members, m, " ") }
    !index($0, exe) { next }
    /^lseek\(/ { pos = $NF + 0 }
    /^read\(/ {
      reads++
      got = $NF + 0
      for (i = 1; i <= n; i++) {
        split(m[i], f, ":")
        for (c = 1; (c - 1) * 16384 < f[2] + 0; c++) {
          b = f[3] + (c - 1) * 16384
          if (b >= pos && b < pos + got) print f[1], c, reads
        }
      }
      pos += got
    }
  ' "$sb/trace" > "$work/reads"
  local chunks
  chunks=$(wc -l < "$work/reads")
  if [ "$chunks" -ge 14 ]; then seen "$chunks member reads traced"; else bad "only $chunks member reads traced"; fi
  : > "$work/puts"
  for name in TOLLVAN.INS TOLLVAN.FCN; do
    awk -v p="$inst/$name" -v name="$name" '
      { call = $0; sub(/\(.*/, "", call); all[call]++ }
      call == "write" && index($0, "write(") == 1 && index($0, "<" p ">,") { mine[call]++; put = "path write " mine[call] }
      call == "openat" && index($0, "\"" p "\"") { mine[call]++; if ($0 ~ /O_CREAT|O_TRUNC/) put = "path openat " mine[call] }
      call ~ /^rename/ { split($0, q, "\""); if (q[4] == p) put = "all " call " " all[call] }
      END { if (put) print name, put }
    ' "$sb/trace" >> "$work/puts"
  done
  if [ "$(wc -l < "$work/puts")" = 2 ]; then
    seen "puts: $(tr '\n' ';' < "$work/puts")"
  else
    bad "the trace does not show TOLLVAN.INS and TOLLVAN.FCN written"
  fi
}

# read_number MEMBER CHUNK: which read of the installer's file that is.
read_number() { awk -v k="$1" -v c="$2" '$1 == k && $2 == c { print $3 }' "$work/reads" 2>/dev/null; }

# ---- While a child runs -----------------------------------------------------------
# kill_in_child NAME PROGRAM: the child has reported in ($sb/NAME-started); the installer
# is killed once it waits for it (in the kernel's do_wait), and the command
# interpreter it waits for must be running PROGRAM; then the child is let go on.
kill_in_child() {
  wait_file "$sb/$1-started" || return 1
  local pid
  pid=$(installer_pid)
  [ -n "$pid" ] || { bad "no installer while $1 runs"; return 1; }
  local i
  for ((i = 0; i < 60; i++)); do  # until it waits in the kernel for its child
    [ "$(cat "/proc/$pid/wchan" 2>/dev/null)" = do_wait ] && break
    sleep 0.05
  done
  [ "$i" -lt 60 ] || { bad "the installer does not wait for $1"; return 1; }
  local child cmd
  child=$(sed -n 's/^wait4(\([0-9]*\),.*/\1/p' "$sb/trace" | tail -1)
  cmd=$(tr '\0' ' ' < "/proc/${child:-0}/cmdline" 2>/dev/null)
  signal KILL "$pid"
  check_killed || return 1
  : > "$sb/$1-go"
  hit_was '^wait4\([0-9]+, '
  local program=${cmd%% *}
  cmd="${program##*/} ${cmd#* }"
  if [[ $cmd == "COMMAND.COM /c $2 "* ]]; then seen "its child: $cmd"; else bad "its child runs '$cmd'"; fi
}

row_export() {
  make_earlier
  : > "$sb/hold-export"
  kill_launch strace -o "$sb/trace" -e trace=wait4
  start_upgrade || return
  kill_in_child export TL || return
  after_kill || return
  if [ -f "$inst/TOLLVAN.AUT" ]; then seen "the export ended after the kill"; else bad "no TOLLVAN.AUT"; fi
  rerun
}

row_pkzip() {
  make_earlier
  cat > "$sb/bin/PKZIP" <<EOF
#!/bin/sh
: > '$sb/pkzip-started'
while [ ! -e '$sb/pkzip-go' ]; do sleep 0.05; done
exec '$pkzip_dir/PKZIP' "\$@"
EOF
  chmod +x "$sb/bin/PKZIP"
  kill_launch strace -o "$sb/trace" -e trace=wait4
  start_upgrade || return
  kill_in_child pkzip PKZIP || return
  after_kill || return
  rerun
}

# ---- Killed by strace on one call ---------------------------------------------------
# kill_on SYSCALLS PATH [WHEN]: the run under strace, killed at the WHENth call
# (default the first) of those named that works on PATH.
kill_on() {
  kill_launch strace -y -o "$sb/trace" -P "$2" -e trace="$1" -e inject="$1:signal=KILL:when=${3:-1}"
}

# kill_at_unlink NAME: the run killed as it removes NAME from the install directory.
kill_at_unlink() {
  make_earlier
  kill_on unlink,unlinkat "$inst/$1"
  start_upgrade || return 1
  check_killed || return 1
  hit_was "^unlink(at)?\\(.*\"C:/TOLLVANE/${1//./\\.}\""
}

# The removal of the earlier release, at its first name and half-way. TL.EXE
# is not removed: the new member takes its name over it, so the rerun is an
# upgrade.
row_removal_first() { kill_at_unlink TLMAILER.EXE && after_kill && rerun; }
row_removal_half() { kill_at_unlink TLEDIT.EXE && after_kill && rerun; }

# kill_at_read MEMBER CHUNK: the run killed at the read of its own file that
# brings that chunk of that member, what the reads before it brought written.
kill_at_read() {
  local n
  n=$(read_number "$1" "$2")
  [ -n "$n" ] || { bad "no read of chunk $2 of member $1 in the control row's trace"; return 1; }
  make_earlier
  kill_on read "$dl/TL-1062V.EXE" "$n"
  start_upgrade || return 1
  check_killed || return 1
  local reads
  reads=$(grep -c '^read(' "$sb/trace")
  if [ "$reads" = "$n" ]; then
    seen "hit: read $n, chunk $2 of ${member_names[$1 - 1]}"
  else
    bad "killed at read $reads, want $n"
  fi
}

# Early: the first read of the extraction (the read of the head, before the
# dialogs, brought the first chunks of TL.EXE, member 1).
row_extract_early() {
  local member chunk
  read -r member chunk < <(awk '$3 > 1 { print $1, $2; exit }' "$work/reads" 2>/dev/null)
  kill_at_read "$member" "$chunk" && after_kill && rerun
}

# Half-way through the largest member.
row_extract_half() {
  local k=1 big=0 i size
  for ((i = 0; i < 14; i++)); do
    read -r _ size _ _ <<< "${member_table[$i]}"
    [ "$size" -gt "$big" ] && { big=$size; k=$((i + 1)); }
  done
  kill_at_read "$k" $(((big + 16383) / 16384 / 2 + 1)) && after_kill && rerun
}

# The last chunk of the last member.
row_extract_last() {
  local size
  read -r _ size _ _ <<< "${member_table[13]}"
  kill_at_read 14 $(((size + 16383) / 16384)) && after_kill && rerun
}

# ---- The housekeeping after the extraction --------------------------------------------
# The second list, half-way (the database files gone).
row_house_removals() { kill_at_unlink TLNODEL.DAT && after_kill && rerun; }

# kill_at_put NAME: the run killed at the last call that changes what NAME
# holds (as the control row found it): the write into it or the open that
# truncates it, or the rename of a finished file onto it.
kill_at_put() {
  local how call n
  read -r _ how call n < <(grep "^$1 " "$work/puts" 2>/dev/null)
  [ -n "${n:-}" ] || { bad "the control row's trace shows no call that writes $1"; return 1; }
  make_earlier
  if [ "$how" = all ]; then
    kill_launch strace -y -o "$sb/trace" -e trace="$call" -e inject="$call:signal=KILL:when=$n"
  else
    kill_on "$call" "$inst/$1" "$n"
  fi
  start_upgrade || return 1
  check_killed || return 1
  hit_was "^$call\\(.*${1//./\\.}"
}

row_house_settings() { kill_at_put TOLLVAN.INS && after_kill && rerun; }

row_house_marker() {
  kill_at_put TOLLVAN.FCN || return
  pane | grep -qF "Upgrade to" && bad "the upgrade message stood before the marker"
  after_kill && rerun
}

# A failed row's line lists its problems; what it saw follows, for the record
# of what was hit.
kill_row() {
  local before=$failed_rows
  run_row "$@"
  if [ "$failed_rows" != "$before" ] && [ -n "$row_seen" ]; then echo "    seen: $row_seen"; fi
}

run_row upgrade-control row_control
kill_row during-export row_export
kill_row during-pkzip row_pkzip
kill_row removal-first-name row_removal_first
kill_row removal-half-way row_removal_half
kill_row extract-first-read row_extract_early
kill_row extract-half-largest row_extract_half
kill_row extract-last-chunk row_extract_last
kill_row after-removals row_house_removals
kill_row after-settings row_house_settings
kill_row after-marker row_house_marker
finish
