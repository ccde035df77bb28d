#!/usr/bin/env bash
# Measures the installer and prints one table: each line what was measured, the
# value, the target and PASS or MISS. Everything is measured in this one run, and
# every ratio is taken round by round, so that the figures hold on a machine that
# is busy with other work. A benchmark to run by hand, not a test.
#
#   tools/benchmark.sh [--strict] [BUILD_DIR]     (default build; configure it Release)
#
# --strict: the exit status is 3 when any line is a MISS (or SKIP), and fewer
# than 7 rounds are refused.
#
# Environment: TV_BENCH_REPS rounds of each measurement (default 7; the targets
# are medians of at least 7), TV_BENCH_SIZES the release sizes in MB (default
# "1 10 100"), TV_BENCH_UPGRADE_SIZES the sizes with an upgrade line (default
# "10 100", each also in TV_BENCH_SIZES; empty for none), TV_BENCH_BUSY_SIZE the size of the
# install beside another program's unwritten data (default the first size),
# TV_BENCH_BUSY_MB how much that program writes (default 1024), TV_BENCH_WORK
# the directory in which the work directory is made (default BUILD_DIR: its file
# system is the one measured; on a shared machine one that no other program
# flushes keeps the busy line meaningful), TV_BENCH_KEEP=1 keeps the work
# directory.
#
# Method, line by line:
#   - Releases: for each size, 14 members of random and compressible data in the
#     proportions of a release, built with tlrelease; member 1 (TL.EXE, the
#     program a fresh install hands over to) is a small stand-in
#     (tl_bench_standin) that notes its start and end and the installer's peak
#     memory and ends, so that no product runs in the timing. A release of 14
#     small members measures the fixed costs. The upgrade releases hold the same
#     members with the sample product (tools/product) as TL.EXE, whose export an
#     upgrade runs. A release of about 1 MB with its release ZIP (tlrelease zip,
#     as large as the ZIP's trailer can cover) is the integrity test's.
#   - An install: the installer on a pseudo-terminal of 80 x 25 (tl_bench_pty),
#     as a user's run in a terminal, in a sandbox drive C: on the file system of
#     the work directory (TV_BENCH_WORK); each key is sent once the screen
#     stands (50 ms without output). Its time runs from the last key (F10 in
#     the install directory screen) to the installer's exit, less the
#     hand-over's child (its own run as it notes it, and its start as measured
#     alone). The installer's own process start is not in it.
#   - The references time themselves from their first instruction to their end
#     (tl_bench_copy, tl_bench_crc): their process start is not in their times
#     either.
#   - fresh install / durable copy: the same 14 member files copied into a fresh
#     directory of the same file system with an fsync of each file and then of
#     the directory (tl_bench_copy durable): durable, as the install is when it
#     ends, and waiting for no other program's data. Also a copy without flushes
#     (tl_bench_copy plain, the former "cp") and one pass over the container's
#     member region (offset 46,298 to the end) in 16,384-byte reads and writes
#     into one file (tl_bench_copy region, the former "dd").
#   - beside unwritten data / quiet: the same fresh install with
#     TV_BENCH_BUSY_MB MB written by another program (dd, no flush) into a file
#     of the same file system right before the last key, against the quiet
#     install of the same round; the writer's own time is not in the install's.
#     The table shows how much of the system's data was unwritten (Dirty in
#     /proc/meminfo) at the key; a run in which some other program's sync
#     flushed most of it before the key is made again (at most three tries);
#     PASS or MISS is decided on the rounds in which 90 % of it was still
#     unwritten at the key (SKIP when there were none).
#     The file is removed, and the file system flushed, after the run.
#   - upgrade minus fresh install: an upgrade of the upgrade release into a
#     directory as an earlier install leaves it (its members, TL.EXE runnable,
#     the product's TOLLVAN.CFG and DEFAULT.DSI), with COMSPEC naming the
#     COMMAND.COM stand-in and the PKZIP stand-in first on the search path, so
#     that the export and OLD-CFG.ZIP are really made; timed from the last key
#     to the exit (an upgrade hands over to no program), less the fresh install
#     of the same size in the same round.
#   - integrity test: the release ZIP beside the release; on the directory page
#     F10 starts the installer's own test; from that key to the last byte of the
#     screen after the verdict (the test passed: the install directory screen).
#     Beside it, in the same rounds, the references over the bytes the test
#     covers (the trailer's N - 2, read in 16,384-byte pieces): one plain
#     byte-at-a-time CRC-16 pass and zlib's crc32.
#     Also the scan's own speed as the release build compiles it over a 100 MB
#     file against four plain passes (tl_bench_integrity_release).
#   - first full screen: from before the installer's start to the last byte of
#     its first screen (fixed-cost release). Last key to exit: the same release,
#     beside the durable copy of its 14 members in the same rounds (what
#     flushing that many small files costs on this file system).
#   - timed-out polls while the title waits: one run under strace -f -ttt (the
#     waits for input: poll, ppoll, select, pselect6, epoll_wait, epoll_pwait),
#     the title screen left standing 3 s; the calls of the installer's process
#     that returned 0 (nothing came) and began in those 3 s.
#   - system calls after F10, 1 MB fresh install: one run under strace -f -ttt;
#     every call of the installer's own process that began at or after the
#     sending of the last key (the hand-over's child's calls are its own and are
#     shown apart).
#   - Order and state: within a round the kinds of run follow an order that
#     turns each round; every run starts after the last run's output was removed
#     and the file system flushed (sync); a first install of each release warms
#     the caches and is not counted.
#   - terminal output and peak memory: the most of any install at that size.
set -euo pipefail
strict=0
if [ "${1:-}" = --strict ]; then strict=1; shift; fi
build=$(cd "${1:-build}" && pwd)
reps=${TV_BENCH_REPS:-7}
sizes=${TV_BENCH_SIZES:-"1 10 100"}
upgrade_sizes=${TV_BENCH_UPGRADE_SIZES-"10 100"}
busy_size=${TV_BENCH_BUSY_SIZE:-${sizes%% *}}
busy_mb=${TV_BENCH_BUSY_MB:-1024}
image="$build/TL-1062V.bin"
tlrelease="$build/tools/release/tlrelease"
scanbench="$build/tools/bench/tl_bench_integrity_release"
pty="$build/tools/bench/tl_bench_pty"
standin="$build/tools/bench/tl_bench_standin"
copy="$build/tools/bench/tl_bench_copy"
crc="$build/tools/bench/tl_bench_crc"
comspec="$build/tools/command/COMMAND.COM"
pkzipdir="$build/tools/pkzip"
product="$build/tools/product/TL.EXE"
budget=46000
member_offset=46298
for f in "$image" "$tlrelease" "$scanbench" "$pty" "$standin" "$copy" "$crc" "$comspec" \
         "$pkzipdir/PKZIP" "$product"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 1; }
done
[[ "$reps" =~ ^[1-9][0-9]*$ ]] || { echo "TV_BENCH_REPS must be a positive number" >&2; exit 1; }
if [ "$strict" = 1 ] && [ "$reps" -lt 7 ]; then
  echo "--strict: the targets are medians of at least 7 rounds (TV_BENCH_REPS=$reps)" >&2; exit 1
fi
for s in $sizes $upgrade_sizes $busy_size; do
  [[ "$s" =~ ^[1-9][0-9]*$ ]] || { echo "benchmark: '$s' is not a size in MB" >&2; exit 1; }
done
for s in $upgrade_sizes $busy_size; do
  [[ " $sizes " == *" $s "* ]] || { echo "benchmark: size $s is not in TV_BENCH_SIZES ($sizes)" >&2; exit 1; }
done
[[ "$busy_mb" =~ ^[1-9][0-9]*$ ]] || { echo "TV_BENCH_BUSY_MB must be a positive number" >&2; exit 1; }
command -v zip >/dev/null || { echo "benchmark: Info-ZIP's zip is needed for the upgrade (tools/setup.sh)" >&2; exit 1; }
have_strace=0
command -v strace >/dev/null && have_strace=1

work_parent=${TV_BENCH_WORK:-$build}
[ -d "$work_parent" ] || { echo "benchmark: TV_BENCH_WORK: no directory $work_parent" >&2; exit 1; }
work=$(mktemp -d "$work_parent/bench.XXXXXX")
cleanup() {
  if [ "${TV_BENCH_KEEP:-0}" = 1 ]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

fail() { echo "benchmark: $*" >&2; exit 1; }
# value NAME LINE: the value of NAME=... in a line of tl_bench_pty or a reference.
value() { sed -n "s/.*\\b$1=\\([0-9,-]*\\).*/\\1/p" <<<"$2"; }
# field N LIST: the Nth (1-based) of a comma-separated list.
field() { cut -d, -f"$1" <<<"$2"; }
# stats FILE: minimum, median and maximum of the numbers in FILE.
stats() {
  sort -g "$1" | awk '{v[NR] = $1} END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print v[1], m, v[NR]}'
}
# ratio A B OUT / minus A B OUT: round by round, A / B or (A - B) / 1000.
ratio() { paste "$1" "$2" | awk '{print $1 / $2}' > "$3"; }
minus() { paste "$1" "$2" | awk '{print ($1 - $2) / 1000}' > "$3"; }

# ---- Members and releases -----------------------------------------------------

# make_members DIR BYTES TL: 14 members of about BYTES in all, in the proportions
# of a release: random data where it holds archives and programs, text where it
# holds lists and help; sizes odd on purpose. TL is member 1, TL.EXE.
make_members() {
  local dir=$1 total=$2
  local random='TLUTIL.EXE:3000017 TL01.131:20000003 TL04.131:12000029 MCFILES.ZIP:15000007'
  local text='TL03.131:15000011 TL05.131:10000019 MCFILES.LST:500009 USA-EAST.COS:4000037
              ORDER-TL.USA:100003 ORDER-TL.EUR:100019 ORDER-TL.AUS:100043 TLNET.066:18000001
              TLHELP.TXT:2500013'
  mkdir -p "$dir"
  cp "$3" "$dir/TL.EXE"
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

# build_release NAME: the release of the members in $work/NAME/members.
build_release() {
  "$tlrelease" build --image "$image" --members "$work/$1/members" -o "$work/$1/TL-1062V.EXE" >/dev/null
  chmod +x "$work/$1/TL-1062V.EXE"
}

make_members "$work/fixed/members" 14000 "$standin"; build_release fixed
for s in $sizes; do make_members "$work/mb$s/members" $((s * 1000000)) "$standin"; build_release "mb$s"; done
for s in $upgrade_sizes; do
  mkdir -p "$work/up$s"
  cp -r "$work/mb$s/members" "$work/up$s/members"
  cp "$product" "$work/up$s/members/TL.EXE"
  build_release "up$s"
done
# The integrity test's release: its ZIP nearly as large as the trailer can cover (1,048,573 bytes).
make_members "$work/zip/members" 960000 "$standin"; build_release zip
"$tlrelease" zip --exe "$work/zip/TL-1062V.EXE" -o "$work/zip/TL-1062V.ZIP" >/dev/null ||
  fail "tlrelease zip failed"
# Random bytes beside the release (stored as they stand) fill the ZIP up to about 1,040,000 bytes.
zip_size=$(stat -c %s "$work/zip/TL-1062V.ZIP")
if [ "$zip_size" -lt 1040000 ]; then
  head -c $((1040000 - zip_size)) /dev/urandom > "$work/zip/TLEXTRA.DAT"
  "$tlrelease" zip --exe "$work/zip/TL-1062V.EXE" --extra "$work/zip/TLEXTRA.DAT" \
    -o "$work/zip/TL-1062V.ZIP" >/dev/null || fail "tlrelease zip failed"
  zip_size=$(stat -c %s "$work/zip/TL-1062V.ZIP")
fi
zip_covered=$((zip_size - 65))
calls_release=mb1
[ -d "$work/mb1" ] || { make_members "$work/calls/members" 1000000 "$standin"; build_release calls; calls_release=calls; }
sync

# ---- Installs -----------------------------------------------------------------

# The hand-over's child, started alone: from before its start to its first instruction.
standin_start=$(value start_us "$("$pty" standin-start "$standin" 21)")

# install NAME [fresh|busy|upgrade|test] [PROGRAM PREFIX...]: one install of
# release NAME (upgrade: its upgrade release, upSIZE for mbSIZE) into C:\TV of a
# new sandbox drive. Sets install_us (last key to
# exit, less the hand-over's child), first_us, keys (key_us of tl_bench_pty),
# screen_bytes, peak_kb, dirty_kb (busy: the system's unwritten data at the key)
# and out (the whole line).
install() {
  local name=$1 kind=${2:-fresh} drive="$work/drive"
  shift $(( $# < 2 ? $# : 2 ))
  [ "$kind" = upgrade ] && name=up${name#mb}
  rm -rf "$drive" "$work/busy"
  mkdir -p "$drive/DOWNLOAD"
  ln "$work/$name/TL-1062V.EXE" "$drive/DOWNLOAD/TL-1062V.EXE"
  local standin_opts=(--env TV_BENCH_STANDIN_OUT="$work/standin" --standin-out "$work/standin")
  local release_key=$'\033' before=()
  case $kind in
    upgrade)
      "$tlrelease" extract "$work/$name/TL-1062V.EXE" -o "$drive/TV" >/dev/null
      chmod +x "$drive/TV/TL.EXE"
      (cd "$drive/TV" && ./TL.EXE </dev/null >/dev/null)  # its TOLLVAN.CFG and DEFAULT.DSI
      standin_opts=() ;;
    test)
      ln "$work/$name/TL-1062V.ZIP" "$drive/DOWNLOAD/TL-1062V.ZIP"
      release_key=$'\033[21~' ;;
    busy)
      before=(--before-last "dd if=/dev/zero of='$work/busy' bs=1M count=$busy_mb status=none &&
                             grep '^Dirty:' /proc/meminfo > '$work/busy.dirty'") ;;
  esac
  sync
  out=$("$pty" install --dir "$drive/DOWNLOAD" --env TERM=xterm --env LANG=C.UTF-8 \
          --env PATH="$pkzipdir:/usr/bin:/bin" --env TOLLVANE_DRIVE_C="$drive" --env COMSPEC="$comspec" \
          ${standin_opts[@]+"${standin_opts[@]}"} ${before[@]+"${before[@]}"} ${hold:+--hold "$hold"} \
          --key $'\r' --key $'agree\r' --key "$release_key" --key 'C:\TV' --last $'\033[21~' \
          -- "$@" ./TL-1062V.EXE) || fail "the $kind run of the $name release failed"
  [ "$(value status "$out")" = 0 ] || fail "the installer ended with exit code $(value status "$out") ($kind, $name)"
  if [ "$kind" = upgrade ]; then
    install_us=$(value last_key_to_exit_us "$out")
    if [ ! -s "$drive/TV/TOLLVAN.AUT" ] || [ ! -s "$drive/TV/OLD-CFG.ZIP" ]; then
      fail "the upgrade of $name made no export or no OLD-CFG.ZIP"
    fi
  else
    install_us=$(( $(value last_key_to_exit_us "$out") - $(value child_run_us "$out") - standin_start ))
  fi
  first_us=$(value first_screen_us "$out")
  keys=$(value key_us "$out")
  screen_bytes=$(value output_bytes "$out")
  peak_kb=$(value peak_kb "$out")
  dirty_kb=0
  if [ "$kind" = busy ]; then
    dirty_kb=$(awk '{print $2}' "$work/busy.dirty")
    rm -f "$work/busy"
  fi
  check_installed "$name"
}

# check_installed NAME: every member arrived whole in C:\TV.
check_installed() {
  local f
  for f in "$work/$1/members"/*; do
    cmp -s "$f" "$work/drive/TV/$(basename "$f")" || fail "$(basename "$f") was not installed whole ($1)"
  done
}

# ---- References --------------------------------------------------------------------

fresh_copy() {
  rm -rf "$work/copy" "$work/drive"
  mkdir "$work/copy"
  sync
}

# ref KIND NAME: sets elapsed (us) of one reference run over release NAME.
ref() {
  fresh_copy
  local out
  case $1 in
    durable|plain) out=$("$copy" "$1" "$work/copy" "$work/$2/members"/*) ;;
    region) out=$("$copy" region "$work/copy/members" "$work/$2/TL-1062V.EXE" "$member_offset") ;;
    crc) out=$("$crc" plain "$work/$2/TL-1062V.ZIP" "$zip_covered") ;;
    zlib) out=$("$crc" zlib "$work/$2/TL-1062V.ZIP" "$zip_covered") ;;
  esac
  elapsed=$(value elapsed_us "$out")
  [ -n "$elapsed" ] || fail "the $1 reference gave no time"
}

# ---- Rounds --------------------------------------------------------------------------

# round NAME KIND...: TV_BENCH_REPS rounds of the kinds, in an order that turns
# each round; each kind's times go to $work/NAME.KIND, one line per round.
round() {
  local name=$1 r k kind n
  shift
  local kinds=("$@")
  n=${#kinds[@]}
  for kind in "${kinds[@]}"; do : > "$work/$name.$kind"; done
  : > "$work/$name.first"; : > "$work/$name.bytes"; : > "$work/$name.peak"; : > "$work/$name.dirty"
  : > "$work/$name.testkey"
  case " ${kinds[*]} " in  # a first run warms the caches; not counted
    *" fresh "*) install "$name" fresh ;;
    *" test "*) install "$name" test ;;
  esac
  for ((r = 0; r < reps; r++)); do
    for ((k = 0; k < n; k++)); do
      kind=${kinds[(r + k) % n]}
      case $kind in
        busy)
          # Another program's sync (a shared machine) may flush the data before
          # the key: such a run is made again, at most twice more.
          local tries=0
          while :; do
            install "$name" busy
            tries=$((tries + 1))
            [ "$dirty_kb" -ge $((busy_mb * 1024 * 9 / 10)) ] || [ "$tries" = 3 ] && break
          done
          echo "$install_us" >> "$work/$name.busy"
          echo "$screen_bytes" >> "$work/$name.bytes"
          echo "$dirty_kb" >> "$work/$name.dirty"
          ;;
        fresh|upgrade|test)
          install "$name" "$kind"
          echo "$install_us" >> "$work/$name.$kind"
          echo "$screen_bytes" >> "$work/$name.bytes"
          if [ "$kind" = fresh ]; then
            echo "$first_us" >> "$work/$name.first"
            echo "$peak_kb" >> "$work/$name.peak"
          fi
          [ "$kind" = test ] && field 3 "$keys" >> "$work/$name.testkey"
          ;;
        *) ref "$kind" "$name"; echo "$elapsed" >> "$work/$name.$kind" ;;
      esac
    done
  done
  rm -rf "$work/drive" "$work/copy"
}

round fixed fresh durable
ratio "$work/fixed.fresh" "$work/fixed.durable" "$work/fixed.x_durable"
for s in $sizes; do
  kinds=(fresh durable plain region)
  [[ " $upgrade_sizes " == *" $s "* ]] && kinds+=(upgrade)
  [ "$s" = "$busy_size" ] && kinds+=(busy)
  round "mb$s" "${kinds[@]}"
  ratio "$work/mb$s.fresh" "$work/mb$s.durable" "$work/mb$s.x_durable"
  ratio "$work/mb$s.fresh" "$work/mb$s.plain" "$work/mb$s.x_plain"
  ratio "$work/mb$s.fresh" "$work/mb$s.region" "$work/mb$s.x_region"
  minus "$work/mb$s.fresh" "$work/mb$s.region" "$work/mb$s.more_region"
  [ -s "$work/mb$s.upgrade" ] && minus "$work/mb$s.upgrade" "$work/mb$s.fresh" "$work/mb$s.more_upgrade"
  if [ -s "$work/mb$s.busy" ]; then
    ratio "$work/mb$s.busy" "$work/mb$s.fresh" "$work/mb$s.x_busy"
    # The rounds in which the data was still unwritten at the key are the ones that judge.
    paste "$work/mb$s.x_busy" "$work/mb$s.dirty" |
      awk -v t=$((busy_mb * 1024 * 9 / 10)) '$2 >= t {print $1}' > "$work/mb$s.x_busy_held"
  fi
done
round zip test crc zlib
ratio "$work/zip.testkey" "$work/zip.crc" "$work/zip.x_crc"
ratio "$work/zip.testkey" "$work/zip.zlib" "$work/zip.x_zlib"

# The scan's own speed: the bench prints one row per method; MB/s stands before the four values.
: > "$work/scan.x"; : > "$work/scan.mbs"; : > "$work/plain.mbs"
for ((i = 0; i < 3; i++)); do
  "$scanbench" 100 > "$work/scan.out" || fail "the integrity scan and the plain passes differ"
  awk '$1 == "plain:" {p = $(NF - 4)} /^scan: from the file/ {s = $(NF - 4)} END {print s, p, s / p}' \
    "$work/scan.out" > "$work/scan.row"
  read -r s p x < "$work/scan.row"
  echo "$s" >> "$work/scan.mbs"; echo "$p" >> "$work/plain.mbs"; echo "$x" >> "$work/scan.x"
done

# ---- Under strace ------------------------------------------------------------------

polls=SKIP; calls=SKIP; child_calls=SKIP; all_calls=SKIP
if [ "$have_strace" = 1 ]; then
  # The title screen stands 3 s: the waits for input in that time that came back empty.
  strace=$(command -v strace)
  hold=3000 install fixed fresh "$strace" -f -ttt -o "$work/polls.trace" --
  from=$(value hold_from_ns "$out"); to=$(value hold_to_ns "$out")
  polls=$(awk -v from="$from" -v to="$to" '
    NR == 1 {pid = $1}
    $1 == pid && $3 ~ /^(poll|ppoll|select|pselect6|epoll_wait|epoll_pwait2?)\(/ &&
      $2 * 1e9 >= from && $2 * 1e9 <= to && / = 0( |$)/ {n++}
    END {print n + 0}' "$work/polls.trace")
  # Every call after the last key, the installer's own and its children's apart.
  install "$calls_release" fresh "$strace" -f -ttt -o "$work/calls.trace" --
  key=$(value last_key_ns "$out")
  read -r calls child_calls all_calls < <(awk -v key="$key" '
    NR == 1 {pid = $1}
    $3 ~ /^(<\.\.\.|\+\+\+|---)/ {next}
    {all++}
    $2 * 1e9 >= key {if ($1 == pid) own++; else kids++}
    END {print own + 0, kids + 0, all + 0}' "$work/calls.trace")
fi
unset hold

image_bytes=$(stat -c %s "$image")
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- The table -----------------------------------------------------------------------

# verdict VALUE OP TARGET: PASS or MISS; SKIP when VALUE is SKIP.
verdict() {
  if [ "$1" = SKIP ]; then echo SKIP; return; fi
  awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN {ok = op == "<=" ? v <= t : v >= t; print ok ? "PASS" : "MISS"}'
}
row() { printf '%-52s %-40s %-16s %s\n' "$@"; }
# spread FILE FORMAT [SCALE]: "min A  med B  max C" of the file's numbers, each divided by SCALE.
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

table() {
echo "Tollvane installer benchmark: $reps rounds, each install set against the references of its own round;"
echo "PASS or MISS on the median of the per-round values. Install times run from the last key (F10) to the"
echo "exit on a pseudo-terminal, less the hand-over's child (its own run, and $(awk -v u="$standin_start" 'BEGIN {printf "%.2f", u / 1000}') ms for its start as"
echo "measured alone); the references time themselves: no process start is in either. Load average"
echo "(1, 5, 15 min) at the start: $load_start; at the end: $load_end."
[ "$reps" -ge 7 ] || echo "NOTE: fewer than 7 rounds: the targets are medians of at least 7."
echo
row "what" "measured" "target" "result"
row "fixed costs, $(mb_of fixed) release:" "" "" ""
row "  start to first full screen (ms)" "$(spread "$work/fixed.first" %.2f 1000)" "<= 8 ms" \
    "$(verdict "$(median "$work/fixed.first")" "<=" 8000)"
row "  last key to exit, less the child (ms)" "$(spread "$work/fixed.fresh" %.2f 1000)" "<= 5 ms" \
    "$(verdict "$(median "$work/fixed.fresh")" "<=" 5000)"
row "  durable copy of its 14 members (ms)" "$(spread "$work/fixed.durable" %.2f 1000)" "reference" "-"
row "  last key to exit / durable copy" "$(spread "$work/fixed.x_durable" %.2f)" "" "-"
row "  timed-out polls while the title waits 3 s" "$polls" "0" "$(verdict "$polls" "<=" 0)"
row "1 MB fresh install under strace -f:" "" "" ""
row "  system calls after F10, the installer's" "$calls" "<= 400" "$(verdict "$calls" "<=" 400)"
row "  system calls after F10, the hand-over child's" "$child_calls" "" "-"
row "  system calls in the whole run" "$all_calls" "" "-"
for s in $sizes; do
  n="mb$s"
  row "$(mb_of "$n") release:" "" "" ""
  row "  fresh install (ms)" "$(spread "$work/$n.fresh" %.1f 1000)" "" "-"
  row "  durable copy: fsync each file, then the dir (ms)" "$(spread "$work/$n.durable" %.1f 1000)" "reference" "-"
  row "  plain copy of the 14 members (ms)" "$(spread "$work/$n.plain" %.1f 1000)" "reference" "-"
  row "  one pass over the member region (ms)" "$(spread "$work/$n.region" %.1f 1000)" "reference" "-"
  row "  fresh install / durable copy" "$(spread "$work/$n.x_durable" %.2f)" "<= 1.1 x" \
      "$(verdict "$(median "$work/$n.x_durable")" "<=" 1.1)"
  if [ "$s" = 100 ]; then
    row "  fresh install / member region pass" "$(spread "$work/$n.x_region" %.2f)" "<= 1.1 x" \
        "$(verdict "$(median "$work/$n.x_region")" "<=" 1.1)"
    row "  fresh install / plain copy" "$(spread "$work/$n.x_plain" %.2f)" "<= 2 x" \
        "$(verdict "$(median "$work/$n.x_plain")" "<=" 2)"
  else
    row "  fresh install / member region pass" "$(spread "$work/$n.x_region" %.2f)" "" "-"
    row "  fresh install / plain copy" "$(spread "$work/$n.x_plain" %.2f)" "" "-"
  fi
  if [ "$s" = 1 ]; then
    row "  fresh install - member region pass (ms)" "$(spread "$work/$n.more_region" %.2f)" "<= 3 ms" \
        "$(verdict "$(median "$work/$n.more_region")" "<=" 3)"
  fi
  if [ -s "$work/$n.busy" ]; then
    row "  beside ${busy_mb} MB of another's unwritten data (ms)" "$(spread "$work/$n.busy" %.1f 1000)" "" "-"
    row "    unwritten data at the key (MB, Dirty)" "$(spread "$work/$n.dirty" %.0f 1024)" "" "-"
    row "    rounds with 90 % of it still unwritten" \
        "$(awk -v t=$((busy_mb * 1024 * 9 / 10)) '$1 >= t {k++} END {print k + 0 " of " NR}' "$work/$n.dirty")" "" "-"
    row "  beside unwritten data / quiet, every round" "$(spread "$work/$n.x_busy" %.2f)" "" "-"
    if [ -s "$work/$n.x_busy_held" ]; then
      row "  beside unwritten data / quiet, rounds it held" "$(spread "$work/$n.x_busy_held" %.2f)" "<= 1.3 x" \
          "$(verdict "$(median "$work/$n.x_busy_held")" "<=" 1.3)"
    else
      row "  beside unwritten data / quiet, rounds it held" "none: others flushed it" "<= 1.3 x" \
          "$(verdict SKIP)"
    fi
  fi
  if [ -s "$work/$n.upgrade" ]; then
    row "  upgrade, export and OLD-CFG.ZIP included (ms)" "$(spread "$work/$n.upgrade" %.1f 1000)" "" "-"
    if [ "$s" = 10 ]; then
      row "  upgrade - fresh install (ms)" "$(spread "$work/$n.more_upgrade" %.1f)" "<= 25 ms" \
          "$(verdict "$(median "$work/$n.more_upgrade")" "<=" 25)"
    else
      row "  upgrade - fresh install (ms)" "$(spread "$work/$n.more_upgrade" %.1f)" "" "-"
    fi
  fi
  row "  terminal output, most of a run (bytes)" "$(maximum "$work/$n.bytes")" "< 64 KB" \
      "$(verdict "$(maximum "$work/$n.bytes")" "<=" 65535)"
  row "  peak memory VmHWM, most of a run (KB)" "$(maximum "$work/$n.peak")" "< 2.5 MB" \
      "$(verdict "$(maximum "$work/$n.peak")" "<=" 2559)"
done
row "integrity test, $(awk -v b="$zip_size" 'BEGIN {printf "%.2f", b / 1e6}') MB release ZIP ($zip_covered bytes covered):" "" "" ""
row "  F10 to the screen after the verdict (ms)" "$(spread "$work/zip.testkey" %.2f 1000)" "" "-"
row "  one plain CRC-16 pass, byte at a time (ms)" "$(spread "$work/zip.crc" %.2f 1000)" "reference" "-"
row "  zlib crc32 (ms)" "$(spread "$work/zip.zlib" %.2f 1000)" "reference" "-"
row "  test / plain pass" "$(spread "$work/zip.x_crc" %.2f)" "" "-"
row "  test / zlib crc32" "$(spread "$work/zip.x_zlib" %.2f)" "" "-"
row "integrity scan alone, 100 MB file (release code)" "$(spread "$work/scan.mbs" %.0f) MB/s" "" ""
row "  plain C, byte at a time, 4 passes" "$(spread "$work/plain.mbs" %.0f) MB/s" "reference" "-"
row "  scan / plain" "$(spread "$work/scan.x" %.2f)" ">= 4 x" "$(verdict "$(median "$work/scan.x")" ">=" 4)"
row "installer image TL-1062V.bin" "$image_bytes bytes" "<= $budget" "$(verdict "$image_bytes" "<=" "$budget")"
}
table | tee "$work/table"
misses=$(grep -cE ' (MISS|SKIP)$' "$work/table" || true)
if [ "$strict" = 1 ] && [ "$misses" -gt 0 ]; then
  echo "$misses line(s) MISS or SKIP" >&2
  exit 3
fi
