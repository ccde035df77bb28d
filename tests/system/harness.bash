# The frame that every system script (tests/system/*.sh) runs in: a temporary
# directory and a tmux server of its own, a deadline, and a clean-up at the end
# that leaves nothing running. Sourced, not run:
#   source "$(dirname "$0")/harness.bash" NAME
#   deadline SECONDS
#
#   $work         the script's temporary directory, /tmp/NAME.XXXXXX. Every
#                 program the script starts works below it or is given a path
#                 below it in its environment (a drive), which is how the
#                 clean-up finds them.
#   T ARGS...     tmux on the script's own server ($sock).
#   keep_server   starts that server so that it stays up until the clean-up.
#   deadline N    the script ends itself after N seconds (TV_TEST_DEADLINE=N
#                 sets another) with one FAIL line and exit status 1. It must
#                 be shorter than the test's TIMEOUT in tests/CMakeLists.txt:
#                 CTest kills a script that runs out of time outright, no
#                 clean-up runs then, and the tmux server and the programs in
#                 its panes (sessions of their own) would live on.
#   doing TEXT    what the script is busy with, named in the deadline's line.
#
# At exit, whatever the way (but SIGKILL): the tmux server is ended and its
# socket removed; every process that works below $work or has a path below it
# in its environment is killed (the programs under test, their children, the
# panes' shells and their waits); what is mounted below $work is unmounted; and
# $work is removed.

harness_script=${0##*/}
work=$(mktemp -d "/tmp/$1.XXXXXX") || { echo "FAIL: $harness_script: no temporary directory"; exit 1; }
sock=$1$$
T() { tmux -L "$sock" -f /dev/null "$@"; }

# keep_server: starts the server with a session that lives as long as the
# script. Without it the server exits whenever the script's own last session
# ends, and a new-session that comes right after can reach the server as it
# exits: "server exited unexpectedly", and no session (about 1 in 150 tries of
# kill-session then new-session here).
keep_server() { T new-session -d -s keep -x 80 -y 25 'sleep 100000'; }

harness_watcher=""  # process id of the deadline's watcher, while it runs
harness_limit=""    # the deadline in seconds
harness_doing=""    # what doing last said

doing() { harness_doing=$*; }

deadline() {
  harness_limit=${TV_TEST_DEADLINE:-$1}
  harness_stop_watcher
  harness_watch "$harness_limit" &
  harness_watcher=$!
}

# ---- The watcher ------------------------------------------------------------------
# Runs in the background. After the limit it sends the script SIGUSR1. The
# script takes the signal once its current command returns, so a command that
# waits (a sleep, a program that hangs) is ended: SIGTERM, then SIGKILL. The
# watcher ends at once when the script is gone, so it never signals a process
# that has taken over the script's id.
harness_watch() {
  local main=$$ i kid sig
  for ((i = 0; i < $1; i++)); do
    sleep 1
    harness_orphaned && return
  done
  kill -USR1 "$main" 2>/dev/null || return
  for ((i = 0; i < 20; i++)); do
    sleep 0.5
    harness_orphaned && return
    sig=TERM
    [ "$i" -ge 6 ] && sig=KILL
    for kid in $(pgrep -P "$main"); do
      [ "$kid" = "$BASHPID" ] || kill -s "$sig" "$kid" 2>/dev/null
    done
  done
}

# True when the watcher's parent is no longer the script.
harness_orphaned() {
  local stat fields
  read -r stat < "/proc/$BASHPID/stat" || return 0
  read -ra fields <<< "${stat##*) }"  # state, parent, ...
  [ "${fields[1]}" != "$$" ]
}

harness_stop_watcher() {
  [ -n "$harness_watcher" ] || return 0
  kill "$harness_watcher" 2>/dev/null
  wait "$harness_watcher" 2>/dev/null
  harness_watcher=""
}

harness_deadline_passed() {
  trap '' USR1
  harness_stop_watcher
  echo "FAIL: $harness_script: still running at its deadline of $harness_limit s${harness_doing:+, during $harness_doing}; ended, and what it started cleaned up"
  exit 1
}
trap harness_deadline_passed USR1

# ---- The clean-up ---------------------------------------------------------------
# The ids of the processes working below $work or started with a path below it
# in their environment (a drive), this shell left out. One that has ended and
# waits to be reaped has neither and is not listed.
harness_strays() {
  {
    find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$work" -o -lname "$work/*" -o -lname "$work (deleted)" \) \
      -printf '%h\n' 2>/dev/null
    grep -lsaF -- "=$work/" /proc/[0-9]*/environ | sed 's|/environ$||'
  } | sed 's|^/proc/||' | sort -u | grep -vx -e "$$" -e "$BASHPID"
}

harness_end_strays() {
  local round ids
  for ((round = 0; round < 50; round++)); do
    ids=$(harness_strays)
    [ -z "$ids" ] && return 0
    # shellcheck disable=SC2086  # one word per process id
    kill -KILL $ids 2>/dev/null
    sleep 0.1
  done
  echo "FAIL: $harness_script: processes still working in $work: $(harness_strays | tr '\n' ' ')"
  return 1
}

# Deepest first. (/proc/self/mounts writes a blank in a path as \040; the
# scripts' paths have none.)
harness_unmount() {
  local m
  awk -v w="$work" '$2 == w || index($2, w "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r m; do
      umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "FAIL: $harness_script: cannot unmount $m"
    done
}

harness_end() {
  local status=$?
  trap '' USR1  # a deadline that comes now would cut the clean-up short
  harness_stop_watcher
  T kill-server 2>/dev/null
  # The server leaves its socket behind.
  local socket
  socket=${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock
  [ -S "$socket" ] && rm -f "$socket"
  harness_end_strays || status=1
  harness_unmount
  chmod -R u+rwX "$work" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap harness_end EXIT

# names_in DIR [GLOB]: the names in DIR that match GLOB (default every name,
# hidden ones too), one a line, sorted; globbing on even where a script has it off.
names_in() {
  (
    set +f
    shopt -s nullglob dotglob
    cd "$1" 2>/dev/null || exit 0
    local f
    # shellcheck disable=SC2086  # the pattern is a glob on purpose
    for f in ${2:-*}; do printf '%s\n' "$f"; done
  )
}
