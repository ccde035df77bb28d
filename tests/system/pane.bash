# What the system scripts that drive one tmux session named t share: the
# verdict, the pane as text and a wait for what it shows. Sourced after
# harness.bash (for T):
#   source "$(dirname "$0")/pane.bash"
#
#   fail          0, or 1 once bad has been called
#   bad TEXT      one FAIL line; the script fails
#   pane [OPT...] the pane's text (capture-pane options, -e for colours)
#   wait_for TEXT waits up to 5 s until the pane shows TEXT; else bad, with the pane
# shellcheck disable=SC2034,SC2119,SC2120  # fail is read, pane's options given, by the scripts
fail=0
bad() {
  echo "FAIL: $*"
  fail=1
}
pane() { T capture-pane -t t -p "$@"; }
wait_for() {
  for _ in $(seq 1 50); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  bad "waited for '$1'; the pane shows:"
  pane | sed 's/^/  | /'
  return 1
}
