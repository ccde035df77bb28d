#!/usr/bin/env bash
# The release build of the installer must fit the 46,000-byte program image of
# the release container, with 4,000 bytes of it left free, and need nothing but
# the C library at run time. It is
# the linker's output (kept as TL-1062V.linked) cut after its last segment.
set -u
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" image-size  # deadline, the clean-up
deadline 60  # CTest allows 300 (tests/CMakeLists.txt)
build=$1
image="$build/TL-1062V.bin"
linked="$build/TL-1062V.linked"
budget=46000
margin=4000  # bytes kept free for what comes next
fail=0
for f in "$image" "$linked"; do
  [ -f "$f" ] || { echo "FAIL: $f not built"; exit 1; }
done
size=$(stat -c %s "$image")
if [ "$size" -gt "$budget" ]; then
  echo "FAIL: image is $size bytes, $((size - budget)) over the $budget-byte budget"
  fail=1
elif [ $((budget - size)) -lt "$margin" ]; then
  echo "FAIL: image is $size bytes: $((budget - size)) left of the $budget, under the $margin kept free"
  fail=1
else
  echo "image: $size of $budget bytes, $((budget - size)) left"
fi
needed=$(readelf -d "$image" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
  echo "FAIL: the image needs more than the C library: $needed"
  fail=1
fi

# The symbols as the linker wrote them (the image itself has no section table
# for nm to read). No C++ runtime, exceptions or RTTI may sneak in through a
# symbol. (__cxa_atexit and __cxa_finalize belong to the C library's start-up code.)
if ! imports=$(nm -D "$linked") || ! grep -q ' U __libc_start_main' <<<"$imports"; then
  echo "FAIL: no dynamic symbols read from $linked"
  fail=1
fi
runtime='__cxa_(allocate|throw|begin|end|guard|pure|rethrow|demangle)|_Unwind_|__gxx_|_Zn[wa]|_Zd[la]|_ZTI|_ZTV'
if grep -E "$runtime" <<<"$imports" >/dev/null; then
  echo "FAIL: the image refers to the C++ runtime:"
  grep -E "$runtime" <<<"$imports"
  fail=1
fi

# The image is the linked file up to the end of its last segment; only the
# fields that named the section header table (1-based bytes 41-48 and 59-64 of
# the ELF header) differ, and they say there is none.
linked_size=$(stat -c %s "$linked")
if [ "$size" -ge "$linked_size" ]; then
  echo "FAIL: the image ($size bytes) is not shorter than the linked file ($linked_size bytes)"
  fail=1
fi
changed=$(cmp -l -n "$size" "$image" "$linked" | awk '{ print $1 }' | tr '\n' ' ')
for at in $changed; do
  if ! { [ "$at" -ge 41 ] && [ "$at" -le 48 ]; } && ! { [ "$at" -ge 59 ] && [ "$at" -le 64 ]; }; then
    echo "FAIL: the image differs from the linked file at byte $at"
    fail=1
    break
  fi
done
if ! readelf -hW "$image" | grep -qE 'Number of section headers: +0$'; then
  echo "FAIL: the image still has a section header table"
  fail=1
fi
segment_end=$(readelf -lW "$image" | awk '$2 ~ /^0x/ && $5 ~ /^0x/ { print $2, $5 }' |
  while read -r offset filesz; do echo $((offset + filesz)); done | sort -n | tail -1)
if [ "$segment_end" != "$size" ]; then
  echo "FAIL: the last segment ends at ${segment_end:-?}, the image at $size"
  fail=1
fi

# The two CRC tables are filled at start-up, so the file holds neither (the
# first eight entries of each, little-endian).
for table in '\x00\x00\x21\x10\x42\x20\x63\x30\x84\x40\xa5\x50\xc6\x60\xe7\x70' \
             '\x00\x00\x31\x33\x62\x66\x53\x55\xc4\xcc\xf5\xff\xa6\xaa\x97\x99'; do
  if LC_ALL=C grep -qaP "$table" "$image"; then
    echo "FAIL: the image carries a CRC table ($table)"
    fail=1
  fi
done
exit $fail
