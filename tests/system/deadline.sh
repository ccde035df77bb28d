#!/usr/bin/env bash
# The deadline of the system scripts (harness.bash): a fault table whose row is
# stuck, run with TV_TEST_DEADLINE=2, must end itself soon after with its FAIL
# line and status 1, and leave nothing behind: no tmux server or socket, none
# of the processes it started (an installer held stopped in a pane, another in
# a session of its own, the pane's shell), no mount, no temporary directory.
# The same clean-up must follow a table that ends as it should.
#   bash deadline.sh BUILD_DIR SOURCE_DIR
set -u
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" tvdeadline  # $work, deadline, the clean-up
deadline 120  # CTest allows 300 (tests/CMakeLists.txt)
fixture=$(dirname "$0")/deadline_fixture.bash
fail=0
bad() {
  echo "FAIL: $*"
  fail=1
}

# PID has ended: no such process, or one waiting to be reaped.
ended() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  [ "$(echo "${stat##*) }" | cut -d' ' -f1)" = Z ]
}

stuck_line='FAIL: deadline_fixture.bash: still running at its deadline of 2 s, during row fixture; ended, and what it started cleaned up'
# mode|exit status|a line of its output|at most this many seconds
while IFS='|' read -r mode want_status want_line limit; do
  doing "mode $mode"
  notes=$work/notes.$mode
  out=$work/out.$mode
  start=$SECONDS
  TV_TEST_DEADLINE=2 bash "$fixture" "$1" "$2" "$mode" "$notes" >"$out" 2>&1
  status=$?
  took=$((SECONDS - start))
  if [ ! -s "$notes" ]; then
    bad "$mode: the fixture did not get as far as its wait:"
    sed 's/^/  | /' "$out"
    continue
  fi
  fixture_work=$(sed -n 's/^work=//p' "$notes")
  fixture_sock=$(sed -n 's/^sock=//p' "$notes")
  pids=$(sed -n 's/^pids=//p' "$notes")
  mount=$(sed -n 's/^mount=//p' "$notes")

  [ "$status" = "$want_status" ] || bad "$mode: exit status $status, want $want_status"
  grep -qxF -- "$want_line" "$out" || { bad "$mode: no line '$want_line' in:"; sed 's/^/  | /' "$out"; }
  [ "$took" -le "$limit" ] || bad "$mode: took $took s, want at most $limit"
  [ -e "$fixture_work" ] && bad "$mode: $fixture_work left"
  tmux -L "$fixture_sock" -f /dev/null list-sessions >/dev/null 2>&1 && bad "$mode: tmux server $fixture_sock still running"
  socket=${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$fixture_sock
  [ -e "$socket" ] && bad "$mode: tmux socket $socket left"
  for p in $pids; do
    ended "$p" || bad "$mode: process $p ($(tr '\0' ' ' < "/proc/$p/cmdline")) still running"
  done
  left=$(find /proc/[0-9]*/cwd -maxdepth 0 -lname "$fixture_work*" -printf '%h ' 2>/dev/null)
  [ -z "$left" ] || bad "$mode: processes still working in $fixture_work: $left"
  if [ -n "$mount" ] && grep -qF " $mount " /proc/self/mounts; then
    bad "$mode: $mount still mounted"
    umount -l "$mount"
  fi
  [ "$fail" = 0 ] && echo "ok: $mode ($took s, $(echo "$pids" | wc -w) processes, mount: ${mount:-none as not root})"
done <<CASES
sleep|1|$stuck_line|30
deaf|1|$stuck_line|30
busy|1|$stuck_line|30
none|0|ROW fixture: PASS (installers started)|30
CASES

[ "$fail" = 0 ] && echo "deadline: all checks passed"
exit $fail
