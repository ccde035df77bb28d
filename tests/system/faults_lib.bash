# Shared pieces of the fault tables (tests/system/faults_*.sh): the real release
# binary copied into a sandbox drive per row, run in a tmux pane, driven with
# send-keys and read with capture-pane. Sourced, not run:
#   source faults_lib.bash BUILD_DIR
#
# Each row is a function; run_row NAME FUNCTION runs it and prints one line
#   ROW name: PASS|FAIL|SKIP (what was seen)
# A row reports a problem with bad "..." (it goes on checking, so the line lists
# every problem), and a skip with skip "why". The script exits 0 when no row failed.
set -u
export LC_ALL=C.UTF-8  # text lengths in characters

build=$(cd "$1" && pwd)
release=$build/release
exe=$release/TL-1062V.EXE
zipfile=$release/TL-1062V.ZIP
comspec=$build/tools/command/COMMAND.COM
pkzip_dir=$build/tools/pkzip
tlrelease=$build/tools/release/tlrelease
for f in "$exe" "$zipfile" "$comspec" "$pkzip_dir/PKZIP" "$tlrelease"; do
  [ -e "$f" ] || { echo "FAIL: $f is not built"; exit 1; }
done
command -v tmux >/dev/null || { echo "FAIL: tmux is needed"; exit 1; }

# $work, T, deadline and the clean-up at exit (tmpfs mounts of rows included).
# shellcheck source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/harness.bash" tvfaults
keep_server

is_root() { [ "$(id -u)" = 0 ]; }

# ---- Rows and their results ------------------------------------------------------
failed_rows=0
row_problems=""
row_skip=""
row_seen=""

bad() { row_problems+="${row_problems:+; }$*"; }
skip() { row_skip=$*; }
seen() { row_seen+="${row_seen:+, }$*"; }

# run_row NAME FUNCTION: a fresh sandbox, the row, its result line.
run_row() {
  local name=$1 fn=$2
  row_problems="" row_skip="" row_seen=""
  doing "row $name"
  sandbox "$name"
  "$fn"
  [ -n "${FAULTS_SHOW:-}" ] && pane | sed 's/^/    : /'  # FAULTS_SHOW=1: every row's last screen
  T kill-session -t "=$sess" 2>/dev/null
  if [ -n "$row_skip" ]; then
    echo "ROW $name: SKIP ($row_skip)"
  elif [ -n "$row_problems" ] || [ -z "$row_seen" ]; then
    row_problems=${row_problems:-the row ended before checking anything}
    echo "ROW $name: FAIL ($row_problems)"
    [ -s "$sb/last-pane" ] && sed 's/^/    | /' "$sb/last-pane"
    failed_rows=$((failed_rows + 1))
  else
    echo "ROW $name: PASS ($row_seen)"
  fi
}

finish() {
  [ "$failed_rows" = 0 ] && exit 0
  echo "$failed_rows row(s) failed"
  exit 1
}

# ---- The sandbox drive -----------------------------------------------------------
# $sb the row's directory; $C drive C:; the installer and the release ZIP in
# C:\DOWNLOAD, where the installer starts; the install directory is C:\TOLLVANE.
sb="" C="" dl="" inst="" sess=""
sandbox() {
  sb=$work/$1
  C=$sb/C
  dl=$C/DOWNLOAD
  inst=$C/TOLLVANE
  sess=r$(echo "$1" | tr -c 'a-zA-Z0-9\n' '_')
  mkdir -p "$dl"
  cp "$exe" "$zipfile" "$dl/"
}

# An earlier install in the install directory: the release's members, the
# product's settings and the user's configuration files (two *.AUT, a *.DSI and
# the OLD-CFG.ZIP of an earlier upgrade). Their checksums go to $sb/user.sum.
make_upgrade() {
  mkdir -p "$inst"
  cp "$release/members/"* "$inst/"
  make_user_files
}
make_user_files() {
  mkdir -p "$inst"
  printf 'operator=Fault Table\nsystem=Row %s\n' "$sess" > "$inst/TOLLVAN.CFG"
  printf 'areas for the fault table\n' > "$inst/AREAS.AUT"
  printf 'node list\n' > "$inst/NODES.AUT"
  printf 'dial script\n' > "$inst/MODEM.DSI"
  printf 'from an earlier upgrade\n' > "$sb/EARLIER.AUT"
  (cd "$sb" && zip -q -X "$inst/OLD-CFG.ZIP" EARLIER.AUT)
  user_sums
}
user_sums() { (cd "$inst" && md5sum AREAS.AUT NODES.AUT MODEM.DSI OLD-CFG.ZIP) > "$sb/user.sum"; }

# Every user file of make_upgrade as it was; OLD-CFG.ZIP only when $1 is "all".
check_user_files() {
  local f sum name
  while read -r sum name; do
    [ "$name" = OLD-CFG.ZIP ] && [ "${1:-}" != all ] && continue
    [ -f "$inst/$name" ] || { bad "$name lost"; continue; }
    [ "$(md5sum < "$inst/$name" | cut -d' ' -f1)" = "$sum" ] || bad "$name changed"
  done < "$sb/user.sum"
}

# No archive that the upgrade saves aside (NAME.$$$) is left in the install directory.
check_no_saved_archive() {
  local saved
  saved=$(names_in "$inst" '*$$$*')
  [ -z "$saved" ] || bad "a saved archive was left: $saved"
}

# OLD-CFG.ZIP holds exactly the names given (sorted, blank-separated).
archive_holds() {
  [ -f "$inst/OLD-CFG.ZIP" ] || { bad "no OLD-CFG.ZIP"; return; }
  local got
  got=$(unzip -Z1 "$inst/OLD-CFG.ZIP" 2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$1" ] || bad "OLD-CFG.ZIP holds '$got', want '$1'"
}

# All 14 members in the install directory, byte for byte those of the release
# ($1: the members directory, default the sample's), dated 21 March 1992 01:01.
check_members() {
  local dir=${1:-$release/members} f n=0
  for f in "$dir"/*; do
    local name=${f##*/}
    if ! cmp -s "$f" "$inst/$name"; then
      bad "member $name missing or wrong"
    elif [ "$(date -r "$inst/$name" '+%Y-%m-%d %H:%M')" != "1992-03-21 01:01" ]; then
      bad "member $name dated $(date -r "$inst/$name" '+%F %R')"
    else
      n=$((n + 1))
    fi
  done
  [ "$n" = 14 ] && seen "14 members intact"
}

# ---- The pane ---------------------------------------------------------------------
# launch [-x COLS] [-y ROWS] [-n] [-i INPUT] [-s] [-k N] [ENV=VALUE...]: the installer in a fresh pane.
#   -n   no sleep after the run (the pane goes away; for hang-ups)
#   -i   standard input from this shell text (a pipe or a redirection: "<&-" etc.)
#   -s   under strace, its writes and terminal calls logged to $sb/trace
#   -k   under strace, killed (SIGKILL) at its Nth read of its own file, which
#        holds the run at one known call of the extraction whatever the
#        machine's speed; those reads are logged to $sb/trace
# The environment is only what is given here plus the drive, COMSPEC and a PATH
# with the PKZIP stand-in (ENV=VALUE overrides; "-COMSPEC" removes a variable).
# After the run the pane's shell records the exit status ($sb/exit) and the
# terminal's modes ($sb/stty).
launch() {
  local cols=80 rows=25 stay="sleep 600" input="" tracer=""
  while [ $# -gt 0 ]; do
    case $1 in
      -x) cols=$2; shift 2 ;;
      -y) rows=$2; shift 2 ;;
      -n) stay=""; shift ;;
      -i) input=$2; shift 2 ;;
      -s) tracer="strace -f -qq -e trace=write,ioctl -e signal=none -s 200 -o '$sb/trace'"; shift ;;
      -k) tracer="strace -qq -o '$sb/trace' -P '$dl/TL-1062V.EXE' -e trace=read -e inject=read:signal=KILL:when=$2"
          shift 2 ;;
      *) break ;;
    esac
  done
  local -A env=([TOLLVANE_DRIVE_C]="$C" [COMSPEC]="$comspec" [PATH]="$pkzip_dir:/usr/bin:/bin"
                [TERM]=xterm-256color [LANG]=C.UTF-8)
  local a
  for a in "$@"; do
    case $a in
      -*) unset "env[${a#-}]" ;;
      *) env[${a%%=*}]=${a#*=} ;;
    esac
  done
  local envs="" k
  for k in "${!env[@]}"; do envs+=" $k='${env[$k]}'"; done
  rm -f "$sb/exit" "$sb/stty" "$sb/last-pane" "$sb/trace"
  T kill-session -t "=$sess" 2>/dev/null
  # The shell ignores SIGHUP, so that it outlives a closed pane and records the status.
  T new-session -d -s "$sess" -x "$cols" -y "$rows" \
    "trap '' HUP; cd '$dl' && $input env -i$envs $tracer ./TL-1062V.EXE; echo \$? > '$sb/exit'; stty -a > '$sb/stty' 2>&1; $stay"
  # shellcheck disable=SC2034  # for the rows: the pane's shell
  pane_pid=$(T display -p -t "$sess" '#{pane_pid}')
}

pane() { T capture-pane -t "$sess" -p 2>/dev/null; }
pane_colours() { T capture-pane -t "$sess" -p -e 2>/dev/null; }
row_text() { pane | sed -n "$(($1 + 1))p"; }  # 0-based screen row
snapshot() { pane > "$sb/last-pane"; }

# The installer's process id: the program of that name working on this row's drive.
# Several fault tables run at once, so a process is taken as this row's only when
# its drive C: is this row's drive.
ours() { tr '\0' '\n' 2>/dev/null < "/proc/$1/environ" | grep -qxF "TOLLVANE_DRIVE_C=$C"; }
installer_pid() {
  local p
  for p in $(pgrep -x TL-1062V.EXE); do
    ours "$p" && { echo "$p"; return; }
  done
}
# signal SIG PID: sends the signal only while PID is still this row's installer.
signal() { ours "$2" && kill -"$1" "$2"; }

# wait_for TEXT [SECONDS]: until the pane shows the text.
wait_for() {
  local i limit=$(( ${2:-10} * 20 ))
  for ((i = 0; i < limit; i++)); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  snapshot
  bad "never showed '$1'"
  return 1
}

# wait_end [SECONDS]: until the installer has ended and its status is recorded.
wait_end() {
  local i limit=$(( ${1:-20} * 20 ))
  for ((i = 0; i < limit; i++)); do
    [ -s "$sb/exit" ] && { sleep 0.1; return 0; }
    sleep 0.05
  done
  snapshot
  bad "the installer did not end"
  return 1
}

# check_exit WANT: the exit status the pane's shell saw.
check_exit() {
  local got
  got=$(cat "$sb/exit" 2>/dev/null)
  if [ "$got" = "$1" ]; then seen "exit $got"; else bad "exit status '$got', want $1"; fi
}

# The pane's terminal after the installer: canonical mode, echo, signals, output
# processing, and a visible cursor.
check_restored() {
  local modes m
  modes=$(tr ' ;' '[\n*]' < "$sb/stty")
  for m in icanon echo isig icrnl opost; do
    echo "$modes" | grep -qx -- "$m" || bad "terminal mode $m not restored"
  done
  [ "$(T display -p -t "$sess" '#{cursor_flag}')" = 1 ] || bad "cursor not visible"
  [ -z "$row_problems" ] && seen "terminal restored"
}

# ---- Going through the dialogs --------------------------------------------------
at_title() { wait_for "Press any key to begin installation procedure"; }
past_title() { T send-keys -t "$sess" Enter; wait_for "AGREEMENT: ESC-Cancel"; }
past_terms() {
  T send-keys -t "$sess" -l AGREE
  T send-keys -t "$sess" Enter
  wait_for "INTEGRITY TEST: F10-Perform test"
}
past_release() { T send-keys -t "$sess" Escape; wait_for "DIRECTORY TO INSTALL TOLLVANE"; }
# Types the install directory over the field's text and presses F10.
answer_dir() {
  T send-keys -t "$sess" -l "$1"
  T send-keys -t "$sess" F10
}
to_install_dir() { at_title && past_title && past_terms && past_release; }

# The line an upgrade ends with, on row 22.
upgrade_line='Upgrade to ß1062 is complete.  Type "TL" to run Tollvane.'

# upgrade_message_ends: the run ends within 30 s with exit 0 and the upgrade's
# line on row 22.
upgrade_message_ends() {
  wait_end 30 || return 1
  check_exit 0
  local line
  line=$(row_text 21)
  if [ "${line%"${line##*[! ]}"}" = "$upgrade_line" ]; then
    seen "upgrade message"
  else
    snapshot
    bad "row 22 reads '$line'"
  fi
}

# fresh_install_ends [-i] [-t SECONDS] [MEMBERS_DIR]: the end of a fresh install.
# The hand-over starts the sample product, which waits for Enter, sent here (-i:
# the row feeds the product's input itself and has ended it). The run must then
# end within SECONDS (20) with exit 0, all 14 members in place (those of
# MEMBERS_DIR, as check_members takes it) and the terminal restored.
fresh_install_ends() {
  local leave=true limit=20
  while [ $# -gt 0 ]; do
    case $1 in
      -i) leave=false; shift ;;
      -t) limit=$2; shift 2 ;;
      *) break ;;
    esac
  done
  if $leave; then
    wait_for "Press Enter to leave." 30 || return 1
    T send-keys -t "$sess" Enter
  fi
  wait_end "$limit" || return 1
  check_exit 0
  check_members "${1:-}"
  check_restored
}

# An install that could not write a member: exit 200 and, on row 22, the message
# naming it (MEMBER when given, else any member).
check_incomplete() {
  local want="Unable to write ${1:-*}: the installation is incomplete." msg
  check_exit 200
  msg=$(row_text 21)
  # shellcheck disable=SC2053  # the name is a pattern on purpose
  if [[ ${msg%%  *} == $want ]]; then
    seen "row 22: '${msg%%  *}'"
  else
    snapshot
    bad "row 22 reads '$msg'"
  fi
}

# alone_on_screen LINE: the screen cleared but for this one line.
alone_on_screen() {
  local text
  text=$(pane | grep -v '^ *$')
  if [ "$text" = "$1" ]; then
    seen "'$1' alone on a cleared screen"
  else
    snapshot
    bad "screen: $(echo "$text" | head -3 | tr '\n' '|'), want '$1' alone"
  fi
}

# The cancel path: the screen cleared but for the one line, exit 0, terminal restored.
check_cancelled() {
  wait_end || return
  check_exit 0
  alone_on_screen "Tollvane installation cancelled."
  check_restored
}
