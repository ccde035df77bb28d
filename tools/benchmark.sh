#!/usr/bin/env bash
# Measures the installer and prints one table: each line what was measured, the
# value, the target and PASS or MISS. Everything is measured in this one run, so
# that the ratios hold on a busy machine. A benchmark to run by hand, not a test.
#
#   tools/benchmark.sh [BUILD_DIR]        (default build; configure it Release)
#
# Environment: TV_BENCH_REPS runs of each measurement per size (default 7),
# TV_BENCH_SIZES the release sizes in MB (default "1 10 100"), TV_BENCH_KEEP=1
# keeps the work directory.
#
# What it does:
#   - generates, for each size, 14 members of random and compressible data and
#     builds a release of them with tlrelease; member 1 (TL.EXE, the program the
#     fresh install hands over to) is a small stand-in that notes its start and
#     end and the installer's peak memory, and ends, so that no product runs in
#     the timing; a fourth release of 14 small members measures the fixed costs;
#   - runs whole fresh installs on a pseudo-terminal of 80 x 25, as a user's run
#     in a terminal (tl_bench_pty), in a sandbox drive C:, each key sent once the
#     screen stands; the install counts from the last key (F10 in the install
#     directory screen) to the installer's exit, less the hand-over's child (its
#     own run as it reports it, and its start as measured alone);
#   - copies the same member bytes with ONE dd bs=16384 over the container's
#     member region (offset 46,298 to the end) into one file, with one cp of the
#     14 member files, and with that cp and then sync of the file system, all
#     into a fresh directory of the same file system;
#   - alternates the install and the references run by run (the order turns
#     each run), every run after the inputs were written and flushed (sync) and
#     the last run's output removed and flushed; each install is set against the
#     references of its own run, and the table gives the minimum, median and
#     maximum of those ratios; PASS or MISS is decided on the median;
#   - counts the bytes the installer writes to its terminal and its peak memory
#     at every size;
#   - times the integrity scan as the installer's release build compiles it over
#     a 100 MB file against four plain byte-at-a-time passes of a C loop written
#     apart from the installer's code.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
reps=${TV_BENCH_REPS:-7}
sizes=${TV_BENCH_SIZES:-"1 10 100"}
image="$build/TL-1062V.bin"
tlrelease="$build/tools/release/tlrelease"
scanbench="$build/tools/bench/tl_bench_integrity_release"
pty="$build/tools/bench/tl_bench_pty"
standin="$build/tools/bench/tl_bench_standin"
comspec="$build/tools/command/COMMAND.COM"
budget=46000
member_offset=46298
for f in "$image" "$tlrelease" "$scanbench" "$pty" "$standin" "$comspec"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || { echo "TV_BENCH_REPS must be a positive number" >&2; exit 1; }
for s in $sizes; do
  [[ "$s" =~ ^[1-9][0-9]*$ ]] || { echo "TV_BENCH_SIZES: '$s' is not a size in MB" >&2; exit 1; }
done

work=$(mktemp -d "$build/bench.XXXXXX")
cleanup() {
  if [ "${TV_BENCH_KEEP:-0}" = 1 ]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() { echo "benchmark: $*" >&2; exit 1; }
# value NAME LINE: the value of NAME=... in a line of tl_bench_pty.
value() { sed -n "s/.*\\b$1=\\([0-9-]*\\).*/\\1/p" <<<"$2"; }
# stats FILE: minimum, median and maximum of the numbers in FILE.
stats() {
  sort -g "$1" | awk '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print v[1], m, v[NR]}'
}

# ---- Members and releases -----------------------------------------------------

# make_members DIR BYTES: 14 members of about BYTES in all, in the proportions of a
# release: random data where it holds archives and programs, text where it holds
# lists and help; sizes odd on purpose. TL.EXE is the stand-in.
make_members() {
  local dir=$1 total=$2
  local random='TLUTIL.EXE:3000017 TL01.131:20000003 TL04.131:12000029 MCFILES.ZIP:15000007'
  local text='TL03.131:15000011 TL05.131:10000019 MCFILES.LST:500009 USA-EAST.COS:4000037
              ORDER-TL.USA:100003 ORDER-TL.EUR:100019 ORDER-TL.AUS:100043 TLNET.066:18000001
              TLHELP.TXT:2500013'
  mkdir -p "$dir"
  cp "$standin" "$dir/TL.EXE"
  local left=$((total - $(stat -c %s "$dir/TL.EXE"))) m n
  [ "$left" -gt 13000 ] || left=13000
  for m in $random; do
    n=$(( ${m#*:} * left / 100307000 + 1 ))
    head -c "$n" /dev/urandom > "$dir/${m%%:*}"
  done
  for m in $text; do
    n=$(( ${m#*:} * left / 100307000 + 1 ))
    yes '2:280/1234 Tollvane Point Net,Some Town,Operator Name,-Unpublished-,9600,XA,V32B' |
      head -c "$n" > "$dir/${m%%:*}" || true
  done
}

# make_release NAME BYTES: members and release in $work/NAME.
make_release() {
  make_members "$work/$1/members" "$2"
  "$tlrelease" build --image "$image" --members "$work/$1/members" -o "$work/$1/TL-1062V.EXE" >/dev/null
  chmod +x "$work/$1/TL-1062V.EXE"
}

make_release fixed 14000
for s in $sizes; do make_release "mb$s" $((s * 1000000)); done
sync

# ---- One whole install ---------------------------------------------------------

# The hand-over's child, started alone: from before its start to its first instruction.
standin_start=$(value start_us "$("$pty" standin-start "$standin" 21)")

# install NAME: a fresh install of release NAME into C:\TV of a new sandbox drive.
# Sets install_us (last key to exit, less the hand-over's child), first_us,
# screen_bytes and peak_kb.
install() {
  local drive="$work/drive"
  rm -rf "$drive"
  mkdir -p "$drive/DOWNLOAD"
  ln "$work/$1/TL-1062V.EXE" "$drive/DOWNLOAD/TL-1062V.EXE"
  sync
  local out
  out=$("$pty" install --dir "$drive/DOWNLOAD" --env TERM=xterm --env LANG=C.UTF-8 \
          --env PATH=/usr/bin:/bin --env TOLLVANE_DRIVE_C="$drive" --env COMSPEC="$comspec" \
          --env TV_BENCH_STANDIN_OUT="$work/standin" --standin-out "$work/standin" \
          --key $'\r' --key $'agree\r' --key $'\033' --key 'C:\TV' --last $'\033[21~' \
          -- ./TL-1062V.EXE) || fail "the run of the $1 release failed"
  [ "$(value status "$out")" = 0 ] || fail "the installer ended with exit code $(value status "$out")"
  install_us=$(( $(value last_key_to_exit_us "$out") - $(value child_run_us "$out") - standin_start ))
  first_us=$(value first_screen_us "$out")
  screen_bytes=$(value output_bytes "$out")
  peak_kb=$(value peak_kb "$out")
}

# check_installed NAME: every member arrived whole in C:\TV.
check_installed() {
  local f
  for f in "$work/$1/members"/*; do
    cmp -s "$f" "$work/drive/TV/$(basename "$f")" || fail "$(basename "$f") was not installed whole"
  done
}

# ---- The references --------------------------------------------------------------

fresh_copy() {
  rm -rf "$work/copy" "$work/drive"
  mkdir "$work/copy"
  sync
}

ref_dd() {
  fresh_copy
  elapsed=$(value elapsed_us "$("$pty" time dd if="$work/$1/TL-1062V.EXE" of="$work/copy/members" bs=16384 \
                                  iflag=skip_bytes skip=$member_offset status=none)")
}

ref_cp() {
  fresh_copy
  elapsed=$(value elapsed_us "$("$pty" time cp "$work/$1/members"/* "$work/copy/")")
}

ref_cp_sync() {
  fresh_copy
  elapsed=$(value elapsed_us "$("$pty" time cp "$work/$1/members"/* "$work/copy/" --then sync -f "$work/copy")")
}

# ---- Runs --------------------------------------------------------------------------

# measure NAME: REPS rounds of the install and the three references, in an order
# that turns each round; the times go to $work/NAME.KIND, one line per round.
measure() {
  local name=$1 r k
  : > "$work/$name.install"; : > "$work/$name.dd"; : > "$work/$name.cp"; : > "$work/$name.cpsync"
  : > "$work/$name.first"; : > "$work/$name.bytes"; : > "$work/$name.peak"
  install "$name"  # a first run warms the caches; not counted
  check_installed "$name"
  local kinds=(install dd cp cpsync)
  for ((r = 0; r < reps; r++)); do
    for ((k = 0; k < 4; k++)); do
      case ${kinds[(r + k) % 4]} in
        install)
          install "$name"
          check_installed "$name"
          echo "$install_us" >> "$work/$name.install"
          echo "$first_us" >> "$work/$name.first"
          echo "$screen_bytes" >> "$work/$name.bytes"
          echo "$peak_kb" >> "$work/$name.peak" ;;
        dd) ref_dd "$name"; echo "$elapsed" >> "$work/$name.dd" ;;
        cp) ref_cp "$name"; echo "$elapsed" >> "$work/$name.cp" ;;
        cpsync) ref_cp_sync "$name"; echo "$elapsed" >> "$work/$name.cpsync" ;;
      esac
    done
  done
  rm -rf "$work/drive" "$work/copy"
  # Round by round: the install against each reference of the same round.
  paste "$work/$name.install" "$work/$name.dd" | awk '{print $1 / $2}' > "$work/$name.x_dd"
  paste "$work/$name.install" "$work/$name.dd" | awk '{print ($1 - $2) / 1000}' > "$work/$name.more_dd"
  paste "$work/$name.install" "$work/$name.cp" | awk '{print $1 / $2}' > "$work/$name.x_cp"
  paste "$work/$name.install" "$work/$name.cpsync" | awk '{print $1 / $2}' > "$work/$name.x_cpsync"
}

measure fixed
for s in $sizes; do measure "mb$s"; done

# The scan: the bench prints one row per method; MB/s stands before the four values.
: > "$work/scan.x"; : > "$work/scan.mbs"; : > "$work/plain.mbs"
for ((i = 0; i < 3; i++)); do
  "$scanbench" 100 > "$work/scan.out" || fail "the integrity scan and the plain passes differ"
  awk '$1 == "plain:" {p = $(NF - 4)} /^scan: from the file/ {s = $(NF - 4)} END {print s, p, s / p}' \
    "$work/scan.out" > "$work/scan.row"
  read -r s p x < "$work/scan.row"
  echo "$s" >> "$work/scan.mbs"; echo "$p" >> "$work/plain.mbs"; echo "$x" >> "$work/scan.x"
done

image_bytes=$(stat -c %s "$image")

# ---- The table -----------------------------------------------------------------------

# verdict VALUE OP TARGET
verdict() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN {ok = op == "<=" ? v <= t : v >= t; print ok ? "PASS" : "MISS"}'; }
row() { printf '%-50s %-40s %-16s %s\n' "$@"; }
# spread FILE FORMAT [SCALE]: "min A  median B  max C" of the file's numbers, each divided by SCALE.
spread() {
  read -r lo mid hi < <(stats "$1")
  awk -v a="$lo" -v b="$mid" -v c="$hi" -v f="$2" -v d="${3:-1}" \
    'BEGIN {printf "min " f "  med " f "  max " f, a / d, b / d, c / d}'
}
median() { stats "$1" | awk '{print $2}'; }
maximum() { stats "$1" | awk '{print $3}'; }
mb_of() {
  awk -v b="$(cat "$work/$1/members"/* | wc -c)" 'BEGIN {if (b < 1e5) printf "%.0f KB", b / 1e3; else printf "%.1f MB", b / 1e6}'
}

echo "Tollvane installer benchmark: $reps rounds per size, each install set against the references of its round;"
echo "PASS or MISS on the median. Install times are from the last key (F10) to the exit on a pseudo-terminal,"
echo "less the hand-over's child (its own run, and $(awk -v u="$standin_start" 'BEGIN {printf "%.2f", u / 1000}') ms for its start as measured alone)."
echo
row "what" "measured" "target" "result"
row "fixed costs, $(mb_of fixed) release:" "" "" ""
row "  start to first full screen (ms)" "$(spread "$work/fixed.first" %.2f 1000)" "<= 15 ms" \
    "$(verdict "$(median "$work/fixed.first")" "<=" 15000)"
row "  last key to exit, less the child (ms)" "$(spread "$work/fixed.install" %.2f 1000)" "<= 5 ms" \
    "$(verdict "$(median "$work/fixed.install")" "<=" 5000)"
for s in $sizes; do
  n="mb$s"
  row "$(mb_of "$n") release:" "" "" ""
  row "  whole install (ms)" "$(spread "$work/$n.install" %.1f 1000)" "" "-"
  row "  one dd bs=16384 of the member region (ms)" "$(spread "$work/$n.dd" %.1f 1000)" "reference" "-"
  row "  one cp of the 14 members (ms)" "$(spread "$work/$n.cp" %.1f 1000)" "reference" "-"
  row "  cp and sync of the file system (ms)" "$(spread "$work/$n.cpsync" %.1f 1000)" "reference" "-"
  if [ "$s" = 100 ]; then
    row "  install / dd" "$(spread "$work/$n.x_dd" %.2f)" "<= 1.1 x" "$(verdict "$(median "$work/$n.x_dd")" "<=" 1.1)"
    row "  install / cp" "$(spread "$work/$n.x_cp" %.2f)" "<= 2 x" "$(verdict "$(median "$work/$n.x_cp")" "<=" 2)"
  else
    row "  install / dd" "$(spread "$work/$n.x_dd" %.2f)" "" "-"
    row "  install / cp" "$(spread "$work/$n.x_cp" %.2f)" "" "-"
  fi
  if [ "$s" = 1 ]; then
    row "  install - dd (ms)" "$(spread "$work/$n.more_dd" %.2f)" "<= 3 ms" \
        "$(verdict "$(median "$work/$n.more_dd")" "<=" 3)"
  fi
  row "  durable install / (cp + sync) [no flush yet]" "$(spread "$work/$n.x_cpsync" %.2f)" "<= 1.3 x" \
      "$(verdict "$(median "$work/$n.x_cpsync")" "<=" 1.3)"
  row "  terminal output, most of a run (bytes)" "$(maximum "$work/$n.bytes")" "< 64 KB" \
      "$(verdict "$(maximum "$work/$n.bytes")" "<=" 65535)"
  row "  peak memory VmHWM, most of a run (KB)" "$(maximum "$work/$n.peak")" "< 2.5 MB" \
      "$(verdict "$(maximum "$work/$n.peak")" "<=" 2559)"
done
row "integrity scan, 100 MB file (release code)" "$(spread "$work/scan.mbs" %.0f) MB/s" "" ""
row "  plain C, byte at a time, 4 passes" "$(spread "$work/plain.mbs" %.0f) MB/s" "reference" "-"
row "  scan / plain" "$(spread "$work/scan.x" %.2f)" ">= 4 x" "$(verdict "$(median "$work/scan.x")" ">=" 4)"
row "installer image TL-1062V.bin" "$image_bytes bytes" "<= $budget" "$(verdict "$image_bytes" "<=" "$budget")"
