#!/usr/bin/env bash
# The installer reaches the host only through the call table of
# platform/sys/syscalls.h: apart from that table's own object, no object of the
# release build names a C library function other than those that work on
# memory or strings (bcmp is what clang makes of a memcmp compared with 0)
# and the two that end the process.
#   bash host_calls.sh "OBJECT;OBJECT;..."
set -u
declare -A allowed
for f in memcpy memmove memset memcmp bcmp memchr strlen strnlen strcmp strncmp strchr strrchr \
         sigemptyset exit _exit __errno_location _GLOBAL_OFFSET_TABLE_; do
  allowed[$f]=1
done
fail=0
table=0
IFS=';' read -ra objects <<< "$1"
for o in "${objects[@]}"; do
  case $o in
    */platform/sys/syscalls.cpp.o) table=1; continue ;;
  esac
  [ -f "$o" ] || { echo "FAIL: $o is missing"; fail=1; continue; }
  for sym in $(nm -u "$o" | awk '{print $NF}'); do
    case $sym in _Z*) continue ;; esac  # the program's own names
    [ -n "${allowed[$sym]:-}" ] && continue
    echo "FAIL: ${o#*tv_program_rel.dir/} calls $sym directly, not through sys::table"
    fail=1
  done
done
[ $table = 1 ] || { echo "FAIL: the call table's object is not among the ${#objects[@]} objects"; fail=1; }
[ $fail = 0 ] && echo "PASS: ${#objects[@]} objects, host calls only through sys::table"
exit $fail
