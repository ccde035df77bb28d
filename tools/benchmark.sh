#!/usr/bin/env bash
# Measures the installer and prints one table: each line what was measured, the
# value, the target and PASS or MISS. Everything is measured in this one run, so
# that the ratios hold on a busy machine. A benchmark to run by hand, not a test.
#
#   tools/benchmark.sh [BUILD_DIR]        (default build; configure it Release)
#
# Environment: TV_BENCH_REPS repetitions of each timing (default 5, the median
# counts), TV_BENCH_KEEP=1 keeps the work directory.
#
# What it does:
#   - generates 14 members of random and compressible data, about 100 MB in all,
#     and builds a release of them with tlrelease; member 1 (TL.EXE, the program
#     the fresh install hands over to) is a small stand-in that notes the
#     installer's peak memory and ends, so that no product runs in the timing;
#   - runs whole fresh installs of it in a sandbox drive C:, keys from a pipe,
#     each key sent once the screen is drawn and quiet (the dialogs drop keys
#     typed ahead); the time counts from the last key (F10 in the install
#     directory screen) to the installer's exit: the extraction, the stamping,
#     the clean-up, the settings file and the hand-over;
#   - copies the same member bytes with dd (16,384-byte blocks, one dd per
#     member) and with cp into a fresh directory on the same file system;
#   - counts the bytes the installer writes to its terminal (standard output
#     when there is no terminal) for the sample release and the 100 MB one;
#   - times the integrity scan as the installer's release build compiles it
#     over a 100 MB file against four plain byte-at-a-time CRC passes.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
reps=${TV_BENCH_REPS:-5}
image="$build/TL-1062V.bin"
tlrelease="$build/tools/release/tlrelease"
scanbench="$build/tools/bench/tl_bench_integrity_release"
sample="$build/release/members"
budget=46000
for f in "$image" "$tlrelease" "$scanbench" "$sample/TL01.131"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || { echo "TV_BENCH_REPS must be a positive number" >&2; exit 1; }

work=$(mktemp -d "$build/bench.XXXXXX")
keyfd=""
installer=""
cleanup() {
  if [ -n "$installer" ]; then kill "$installer" 2>/dev/null || true; fi
  if [ -n "$keyfd" ]; then exec {keyfd}>&-; fi
  if [ "${TV_BENCH_KEEP:-0}" = 1 ]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() { echo "benchmark: $*" >&2; exit 1; }
now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# ---- Members and releases -----------------------------------------------------

# The stand-in for member 1: notes its parent's (the installer's) peak memory.
standin() {
  # shellcheck disable=SC2016  # $PPID is the stand-in's to expand, not ours
  printf '#!/bin/sh\nsed -n "s/^VmHWM:[[:space:]]*\\([0-9]*\\).*/\\1/p" /proc/$PPID/status > "%s"\n' "$work/hwm"
}

# 14 members, 100,307,000 bytes and a few odd ones: random data where a release
# holds archives and programs, text where it holds lists and help.
make_members() {
  local dir=$1 random='TLUTIL.EXE:3000017 TL01.131:20000003 TL04.131:12000029 MCFILES.ZIP:15000007'
  local text='TL03.131:15000011 TL05.131:10000019 MCFILES.LST:500009 USA-EAST.COS:4000037
              ORDER-TL.USA:100003 ORDER-TL.EUR:100019 ORDER-TL.AUS:100043 TLNET.066:18000001
              TLHELP.TXT:2500013'
  mkdir -p "$dir"
  standin > "$dir/TL.EXE"
  local m
  for m in $random; do head -c "${m#*:}" /dev/urandom > "$dir/${m%%:*}"; done
  for m in $text; do
    yes '2:280/1234 Tollvane Point Net,Some Town,Operator Name,-Unpublished-,9600,XA,V32B' |
      head -c "${m#*:}" > "$dir/${m%%:*}" || true
  done
}

make_members "$work/members"
mkdir -p "$work/sample"
cp "$sample"/* "$work/sample/"
standin > "$work/sample/TL.EXE"
"$tlrelease" build --image "$image" --members "$work/members" -o "$work/big.EXE" >/dev/null
"$tlrelease" build --image "$image" --members "$work/sample" -o "$work/sample.EXE" >/dev/null
member_bytes=$(cat "$work/members"/* | wc -c)

# ---- One whole install ---------------------------------------------------------

# Waits until the installer's output has grown past $1 bytes and then stayed the
# same for 100 ms: the screen is drawn and the installer waits for a key.
await_screen() {
  local before=$1 size last=-1 quiet=0 tries=0
  while :; do
    size=$(stat -c %s "$work/screen")
    if [ "$size" -gt "$before" ] && [ "$size" -eq "$last" ]; then
      quiet=$((quiet + 1))
      [ "$quiet" -ge 5 ] && return 0
    else
      quiet=0
    fi
    last=$size
    tries=$((tries + 1))
    [ "$tries" -lt 1000 ] || fail "the installer did not draw its next screen"
    kill -0 "$installer" 2>/dev/null || fail "the installer ended early"
    sleep 0.02
  done
}

# send KEYS: sends them once the next screen stands. The size is taken before
# the keys go out: the installer may answer before a later look.
send() {
  await_screen "$sent_at"
  sent_at=$(stat -c %s "$work/screen")
  printf '%b' "$1" >&"$keyfd"
}

# install RELEASE: a fresh install of RELEASE into C:\TV of a new sandbox drive.
# Sets elapsed (microseconds from the last key to the exit), screen_bytes, peak_kb.
install() {
  local drive="$work/drive"
  rm -rf "$drive" "$work/hwm"
  mkdir -p "$drive/DOWNLOAD"
  cp "$1" "$drive/DOWNLOAD/TL-1062V.EXE"
  rm -f "$work/keys" "$work/screen"
  mkfifo "$work/keys"
  : > "$work/screen"
  (cd "$drive/DOWNLOAD" &&
    exec env -u NO_COLOR TERM=xterm LANG=C.UTF-8 TOLLVANE_DRIVE_C="$drive" \
      COMSPEC="$build/tools/command/COMMAND.COM" \
      setsid ./TL-1062V.EXE < "$work/keys" > "$work/screen" 2>&1) &
  installer=$!
  exec {keyfd}>"$work/keys"
  sent_at=0
  send '\r'                # title screen
  send 'agree\r'           # the terms
  send '\033'              # release page: no integrity test
  await_screen "$sent_at"  # the install directory
  local start
  start=$(now)
  printf 'C:\\TV\033[21~' >&"$keyfd"
  local status=0
  wait "$installer" || status=$?
  elapsed=$(($(now) - start))
  installer=""
  exec {keyfd}>&-
  keyfd=""
  [ "$status" -eq 0 ] || fail "the installer ended with exit code $status"
  screen_bytes=$(stat -c %s "$work/screen")
  peak_kb=$(cat "$work/hwm" 2>/dev/null || echo 0)
  [ "$peak_kb" -gt 0 ] || fail "the installer did not hand over to the installed TL.EXE"
}

# check_installed MEMBERS: every member arrived whole in C:\TV.
check_installed() {
  local f
  for f in "$1"/*; do
    cmp -s "$f" "$work/drive/TV/$(basename "$f")" || fail "$(basename "$f") was not installed whole"
  done
}

# ---- The copies with dd and cp -----------------------------------------------------

copy_dd() {
  rm -rf "$work/copy"
  mkdir "$work/copy"
  local start f
  start=$(now)
  for f in "$work/members"/*; do dd if="$f" of="$work/copy/${f##*/}" bs=16384 status=none; done
  elapsed=$(($(now) - start))
}

copy_cp() {
  rm -rf "$work/copy"
  mkdir "$work/copy"
  local start
  start=$(now)
  cp "$work/members"/* "$work/copy/"
  elapsed=$(($(now) - start))
}

# ---- Runs ------------------------------------------------------------------------------

: > "$work/t_install"; : > "$work/t_dd"; : > "$work/t_cp"
big_bytes=0; big_peak=0
install "$work/big.EXE"  # a first run warms the page cache; not counted
check_installed "$work/members"
for ((i = 0; i < reps; i++)); do
  install "$work/big.EXE"
  echo "$elapsed" >> "$work/t_install"
  [ "$screen_bytes" -gt "$big_bytes" ] && big_bytes=$screen_bytes
  [ "$peak_kb" -gt "$big_peak" ] && big_peak=$peak_kb
  rm -rf "$work/drive"
  copy_dd; echo "$elapsed" >> "$work/t_dd"
  copy_cp; echo "$elapsed" >> "$work/t_cp"
  rm -rf "$work/copy"
done
install "$work/sample.EXE"
check_installed "$work/sample"
sample_bytes=$screen_bytes; sample_peak=$peak_kb
rm -rf "$work/drive"

t_install=$(median < "$work/t_install")
t_dd=$(median < "$work/t_dd")
t_cp=$(median < "$work/t_cp")

# The scan: the bench prints one row per method; MB/s stands before the four values.
: > "$work/scan"
for ((i = 0; i < 3; i++)); do
  "$scanbench" 100 > "$work/scan.out" || fail "the integrity scan and the plain passes differ"
  awk '$1 == "plain:" {p = $(NF - 4)} /^scan: from the file/ {s = $(NF - 4)} END {print s, p, s / p}' \
    "$work/scan.out" >> "$work/scan"
done
read -r scan_mbs plain_mbs scan_x < <(sort -k3 -n "$work/scan" | sed -n 2p)

image_bytes=$(stat -c %s "$image")

# ---- The table -----------------------------------------------------------------------

verdict() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN {ok = op == "<=" ? v <= t : v >= t; print ok ? "PASS" : "MISS"}'; }
row() { printf '%-46s %-32s %-12s %s\n' "$@"; }

mb=$(awk -v b="$member_bytes" 'BEGIN {printf "%.1f", b / 1e6}')
ratio=$(awk -v a="$t_install" -v b="$t_dd" 'BEGIN {printf "%.2f", a / b}')
secs() { awk -v u="$1" 'BEGIN {printf "%.3f s", u / 1e6}'; }
kb() { awk -v b="$1" 'BEGIN {printf "%.1f KB", b / 1024}'; }

echo "Tollvane installer benchmark: $mb MB release, median of $reps runs each"
row "what" "measured" "target" "result"
row "whole install, last key to exit" "$(secs "$t_install") = ${ratio} x dd" "<= 1.2 x dd" "$(verdict "$ratio" 1.2 "<=")"
row "  dd bs=16k of the members (one per member)" "$(secs "$t_dd")" "reference" "-"
row "  cp of the members" "$(secs "$t_cp")" "reference" "-"
row "integrity scan, 100 MB file (release code)" "$scan_mbs MB/s = $(printf %.1f "$scan_x") x plain" ">= 4 x" "$(verdict "$scan_x" 4 ">=")"
row "  plain CRC-16 byte at a time, 4 passes" "$plain_mbs MB/s" "reference" "-"
row "terminal output, sample release install" "$sample_bytes bytes ($(kb "$sample_bytes"))" "< 64 KB" "$(verdict "$sample_bytes" 65535 "<=")"
row "terminal output, $mb MB release install" "$big_bytes bytes ($(kb "$big_bytes"))" "< 64 KB" "$(verdict "$big_bytes" 65535 "<=")"
row "peak memory (VmHWM), sample release install" "$sample_peak KB" "< 2.5 MB" "$(verdict "$sample_peak" 2559 "<=")"
row "peak memory (VmHWM), $mb MB release install" "$big_peak KB" "< 2.5 MB" "$(verdict "$big_peak" 2559 "<=")"
row "installer image TL-1062V.bin" "$image_bytes bytes" "<= $budget" "$(verdict "$image_bytes" "$budget" "<=")"
