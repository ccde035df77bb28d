#!/usr/bin/env bash
# Keys pressed in real terminal emulators: under a virtual X server (Xvfb) each
# installed emulator is started once per locale (UTF-8 and C) with the key-code
# tool tlkeycode in it, real key presses are typed into its window (xdotool),
# and what the installer's decoder made of each is checked against the PC key
# word. One line per row (terminal, locale, key): the bytes the terminal sent
# and the words decoded. Two last rows per emulator and locale check that the
# keys send what they sent before the tool ran, and before the installer ran
# (the key modes they asked for given back): the installer is run in the same
# window, left at its terms with ESC, under script(1) so that its screen can be
# waited for. Then a grid of the verdicts.
#
#   bash emulators.sh BUILD_DIR [SOURCE_DIR]
#
# Exit status 0 when every row passed, 1 when one failed, 77 (a skip for CTest)
# when Xvfb, xdotool or script is missing. An emulator that is not installed is
# left out with a line saying so. EMULATORS="xterm st" tests only those.
set -u
build=$(cd "$1" && pwd)
tool=$build/tools/keycode/tlkeycode
[ -x "$tool" ] || { echo "FAIL: $tool not built"; exit 1; }
exe=$build/release/TL-1062V.EXE
zipfile=$build/release/TL-1062V.ZIP
comspec=$build/tools/command/COMMAND.COM
for f in "$exe" "$zipfile" "$comspec"; do
  [ -e "$f" ] || { echo "FAIL: $f is not built"; exit 1; }
done
for t in Xvfb xdotool script; do
  command -v "$t" >/dev/null || { echo "SKIP: $t is not installed (tools/setup.sh installs it)"; exit 77; }
done
started=$SECONDS

# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" tvemul  # $work, deadline, the clean-up
deadline 150  # CTest allows 300 (tests/CMakeLists.txt)

# ---- The tables ------------------------------------------------------------------
# The keys: xdotool's name, the name in the rows, the PC key word wanted.
keys=(
  "Delete   Delete 5300"
  "Insert   Insert 5200"
  "Home     Home   4700"
  "End      End    4F00"
  "Up       Up     4800"
  "Down     Down   5000"
  "Left     Left   4B00"
  "Right    Right  4D00"
  "F10      F10    4400"
  "alt+0    Alt+0  4400"
  "x        x      2D78"
)
# The emulators: the name in the rows, the programs that may be it (the first
# found is used), and its option that runs a command.
emulators=(
  "xterm          xterm           -e"
  "urxvt          urxvt           -e"
  "st             stterm,st       -e"
  "xfce4-terminal xfce4-terminal  -x"
)
locales=(C.UTF-8 C)
# Keys a terminal keeps for itself with its default settings: nothing reaches
# the program, and an ESC typed after it closes what the key opened.
# "terminal key" -> what the row says.
declare -A own=(
  ["xfce4-terminal F10"]="opens the terminal's menu (Alt+0 is the way there)"
)
# Options that make the emulators comparable: the size, the place, a title.
emulator_options() {
  case $1 in
    xterm) echo "-geometry 100x30+0+0 -T tvemul" ;;
    urxvt) echo "-geometry 100x30+0+0 -title tvemul" ;;
    st) echo "-g 100x30+0+0 -t tvemul" ;;
    xfce4-terminal) echo "--disable-server --geometry 100x30+0+0 -T tvemul" ;;
  esac
}
# The keys typed before and after the tool and the installer, that show the
# modes: Up the cursor keys' (DECCKM), Delete st's keypad mode, Alt+0 xterm's
# metaSendsEscape.
mode_keys=(Up Delete alt+0)

# ---- The X server ----------------------------------------------------------------
# A display of its own (-displayfd picks a free one), ended with SIGTERM at exit
# so that it removes its lock and socket (the harness's clean-up kills with
# SIGKILL, which would leave them).
xvfb_pid=""
# shellcheck disable=SC2317  # called from the EXIT trap
stop_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  kill -TERM "$xvfb_pid" 2>/dev/null
  for _ in $(seq 1 30); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  xvfb_pid=""
}
# Before the harness's clean-up, with the script's exit status kept.
# shellcheck disable=SC2317  # the EXIT trap
emul_end() {
  local status=$?
  stop_xvfb
  (exit "$status")
  harness_end
}
trap emul_end EXIT

doing "starting Xvfb"
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
(cd "$work" && exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log") &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=$(tr -dc 0-9 < "$work/display")
if [ -z "$display" ]; then
  echo "FAIL: Xvfb did not start:"
  sed 's/^/  | /' "$work/xvfb.log"
  exit 1
fi
export DISPLAY=:$display

# ---- What runs in the emulator ---------------------------------------------------
#   keycode.sh TOOL BASE DRIVE_C COMSPEC
# The tool, its table going to BASE.txt (it puts the terminal in the
# installer's modes itself, on standard input); then the installer in
# DRIVE_C\DOWNLOAD under script, its output to BASE.typescript and its exit
# status to BASE.exit. Before the tool, after it, before the installer (after a
# full reset, so that what the tool left does not count) and after it, the
# bytes of the keys typed up to a q with the terminal merely raw, in hex, to
# BASE.before, BASE.tool, BASE.reset and BASE.installer (BASE.ready-WHEN once
# it reads).
cat > "$work/keycode.sh" <<'EOF'
#!/usr/bin/env bash
grab() {
  local saved keys LC_ALL=C  # bytes, not characters
  saved=$(stty -g)
  stty raw -echo
  : > "$1.ready-$2"
  IFS= read -r -d q keys
  stty "$saved"
  printf '%s' "$keys" | od -An -tx1 | tr -s ' \n' '  ' > "$1.$2"
}
grab "$2" before
"$1" > "$2.txt"
grab "$2" tool
printf '\033c'  # a full reset: the installer starts from the terminal's first modes
grab "$2" reset
cd "$3/DOWNLOAD" && TOLLVANE_DRIVE_C=$3 COMSPEC=$4 script -qfec ./TL-1062V.EXE "$2.typescript"
echo $? > "$2.exit"
grab "$2" installer
EOF
chmod +x "$work/keycode.sh"

# wait_file FILE [TENTHS]: waits until FILE exists (default 15 s).
wait_file() {
  for _ in $(seq 1 "${2:-150}"); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# modes BASE WHEN: types the mode keys and the q that ends the wrapper's grab.
modes() {
  local k
  wait_file "$1.ready-$2" || return 1
  for k in "${mode_keys[@]}" q; do
    xdotool key "$k"
    sleep 0.1
  done
  wait_file "$1.$2" 50
}

# wait_text FILE TEXT: waits up to 15 s until FILE holds TEXT.
wait_text() {
  for _ in $(seq 1 150); do
    grep -aqF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# compare_modes ROW BASE BEFORE WHAT: the mode keys after WHAT against before it.
compare_modes() {
  local row=$1 base=$2 before=$3 what=$4
  if [ "$(cat "$base.$what")" = "$(cat "$base.$before")" ]; then
    verdict[$row]=PASS
    echo "ROW $row: PASS (${mode_keys[*]} send$(cat "$base.$what")after the $what as before it)"
  else
    verdict[$row]=FAIL
    failed=1
    echo "ROW $row: FAIL (${mode_keys[*]} sent$(cat "$base.$before")before the $what,$(cat "$base.$what")after it)"
  fi
}

# lines FILE: how many lines the tool has written.
lines() { if [ -e "$1" ]; then wc -l < "$1"; else echo 0; fi; }

# A key's lines of the table as "bytes|words" per line: the bytes are the
# leading two-digit hex tokens, the words what follows the spelled-out bytes
# (four hex digits and a name, or "(no key: dropped)").
parse() {
  tr -d '\r' | awk '{
    bytes = ""; i = 1
    while (i <= NF && $i ~ /^[0-9a-f][0-9a-f]$/) { bytes = bytes (bytes == "" ? "" : " ") $i; i++ }
    words = ""
    for (; i <= NF; i++) if ($i ~ /^[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$/ || $i == "(no") break
    for (; i <= NF; i++) words = words (words == "" ? "" : " ") $i
    print bytes "|" words
  }'
}

# The window of the process $1 once it is on the screen, or nothing.
window_of() {
  local w
  for _ in $(seq 1 100); do
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | tail -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

declare -A verdict  # "terminal locale key" -> PASS, FAIL or OWN; "... tool", "... installer" too
failed=0

# bad_installer ROW BASE WHAT: a failed installer row, with the end of its output.
bad_installer() {
  verdict[$1]=FAIL
  failed=1
  echo "ROW $1: FAIL ($3; the end of its output, control characters as ^X:"
  tail -c 300 "$2.typescript" 2>/dev/null | cat -v | fold -w 100 | sed 's/^/  | /'
  echo "  )"
  kill "$pid" 2>/dev/null
}

# ---- One emulator in one locale --------------------------------------------------
# run_emulator NAME PROGRAM RUN_OPTION LOCALE
run_emulator() {
  local name=$1 prog=$2 runopt=$3 loc=$4 base out pid win entry xkey kname want
  local before n new bytes words row i
  base=$work/$name-$loc
  out=$base.txt
  doing "$name in $loc"
  mkdir -p "$base.drive/C/DOWNLOAD"
  cp "$exe" "$zipfile" "$base.drive/C/DOWNLOAD/"
  # shellcheck disable=SC2046  # the options are words on purpose
  (cd "$work" && exec env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
    XDG_CONFIG_HOME="$work/home/.config" DISPLAY="$DISPLAY" LANG="$loc" LC_ALL="$loc" \
    "$prog" $(emulator_options "$name") "$runopt" "$work/keycode.sh" "$tool" "$base" "$base.drive/C" "$comspec" \
    >"$base.log" 2>&1) &
  pid=$!
  if ! wait_file "$base.ready-before" || ! win=$(window_of "$pid"); then
    echo "FAIL: $name ($loc): the emulator did not start; its output:"
    sed 's/^/  | /' "$base.log"
    failed=1
    kill "$pid" 2>/dev/null
    return
  fi
  # No window manager: the keys go to the window that has the input focus.
  timeout 5 xdotool windowfocus --sync "$win" 2>/dev/null
  modes "$base" before
  for _ in $(seq 1 150); do
    grep -q "key word" "$out" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q "key word" "$out" 2>/dev/null; then
    echo "FAIL: $name ($loc): tlkeycode did not start in it; its output:"
    sed 's/^/  | /' "$base.log"
    failed=1
    kill "$pid" 2>/dev/null
    return
  fi

  for entry in "${keys[@]}"; do
    read -r xkey kname want <<<"$entry"
    row="$name $loc $kname"
    before=$(lines "$out")
    xdotool key "$xkey"
    # The key's lines: wait for the first, then a little for more (a byte the
    # decoder holds comes out after the installer's ESC wait of 30 ms).
    for i in $(seq 1 100); do
      [ "$(lines "$out")" -gt "$before" ] && break
      [ -n "${own["$name $kname"]:-}" ] && [ "$i" -ge 25 ] && break
      sleep 0.02
    done
    sleep 0.15
    n=$(lines "$out")
    new=$(tail -n "+$((before + 1))" "$out" | head -n "$((n - before))" | parse)
    bytes=$(cut -d'|' -f1 <<<"$new" | paste -sd'|' | sed 's/|/ | /g')
    words=$(cut -d'|' -f2 <<<"$new" | paste -sd'|' | sed 's/|/, /g')
    if [ -n "${own["$name $kname"]:-}" ]; then
      xdotool key Escape  # closes the menu, or reaches the tool: one ESC of three
      sleep 0.2
      if [ "$n" = "$before" ]; then
        verdict[$row]=OWN
        echo "ROW $row: OWN (nothing sent: the key ${own["$name $kname"]})"
        continue
      fi
    fi
    if [ "$n" -gt "$before" ] && [ "$words" = "${words#*, }" ] && [ "${words%% *}" = "$want" ]; then
      verdict[$row]=PASS
      echo "ROW $row: PASS (bytes $bytes: $words)"
    else
      verdict[$row]=FAIL
      failed=1
      [ "$n" = "$before" ] && bytes="none" words="nothing within 2 s"
      echo "ROW $row: FAIL (bytes ${bytes:-none}: ${words:-nothing}; wanted $want)"
    fi
  done

  # Three ESCs end the tool; the keys then send what they sent before it.
  for _ in 1 2 3; do
    xdotool key Escape
    sleep 0.1
  done
  row="$name $loc tool"
  if modes "$base" tool; then
    compare_modes "$row" "$base" before tool
  else
    verdict[$row]=FAIL
    failed=1
    echo "ROW $row: FAIL (the tool did not end after three ESCs; its last lines:"
    tail -n 4 "$out" | tr -d '\r' | sed 's/^/  | /'
    echo "  )"
    kill "$pid" 2>/dev/null
    return
  fi

  # The installer: past the title, ESC at the terms cancels the run.
  row="$name $loc installer"
  doing "the installer in $name in $loc"
  if ! modes "$base" reset; then
    bad_installer "$row" "$base" "the keys before it were not read"
  elif ! wait_text "$base.typescript" "Press any key"; then
    bad_installer "$row" "$base" "no title screen"
  else
    xdotool key Return
    if ! wait_text "$base.typescript" "AGREEMENT"; then
      bad_installer "$row" "$base" "no terms after Enter"
    else
      xdotool key Escape
      if ! wait_file "$base.exit" 100; then
        bad_installer "$row" "$base" "still running 10 s after ESC at the terms"
      elif [ "$(cat "$base.exit")" != 0 ] || ! grep -aqF "installation cancelled" "$base.typescript"; then
        bad_installer "$row" "$base" "ESC at the terms: exit status $(cat "$base.exit"), want 0 and \"cancelled\""
      elif ! modes "$base" installer; then
        bad_installer "$row" "$base" "the keys after it were not read"
      else
        compare_modes "$row" "$base" reset installer
      fi
    fi
  fi
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: $name ($loc): the emulator still runs after its command ended"
    failed=1
    kill "$pid" 2>/dev/null
  fi
}

tested=()
for entry in "${emulators[@]}"; do
  read -r name progs runopt <<<"$entry"
  prog=""
  for p in ${progs//,/ }; do
    command -v "$p" >/dev/null && { prog=$p; break; }
  done
  if [ -z "$prog" ]; then
    echo "SKIP: $name is not installed (${progs//,/ or })"
    continue
  fi
  if [ -n "${EMULATORS:-}" ] && ! grep -qw -- "$name" <<<"$EMULATORS"; then continue; fi
  for loc in "${locales[@]}"; do
    run_emulator "$name" "$prog" "$runopt" "$loc"
    tested+=("$name/$loc")
  done
done
[ ${#tested[@]} -gt 0 ] || { echo "SKIP: no terminal emulator is installed"; exit 77; }

# ---- The grid --------------------------------------------------------------------
# A line per terminal and locale, a column per key.
printf '\n%-22s' ""
for entry in "${keys[@]}"; do
  read -r _ kname _ <<<"$entry"
  printf ' %-6s' "$kname"
done
printf ' %-6s %s\n' tool installer
for col in "${tested[@]}"; do
  printf '%-22s' "$col"
  for entry in "${keys[@]}"; do
    read -r _ kname _ <<<"$entry"
    printf ' %-6s' "${verdict["${col%/*} ${col#*/} $kname"]:--}"
  done
  printf ' %-6s %s\n' "${verdict["${col%/*} ${col#*/} tool"]:--}" \
    "${verdict["${col%/*} ${col#*/} installer"]:--}"
done
echo "(tool, installer: the keys send after it what they sent before it;"
echo " OWN: the terminal keeps the key for itself)"
echo "emulators: $((SECONDS - started)) s"
[ "$failed" = 0 ] && echo "emulators: all rows passed"
exit "$failed"
