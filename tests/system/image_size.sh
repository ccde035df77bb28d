#!/usr/bin/env bash
# The release build of the installer must fit the 46,000-byte program image of
# the release container and need nothing but the C library at run time.
set -u
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/harness.bash" image-size  # deadline, the clean-up
deadline 60  # CTest allows 300 (tests/CMakeLists.txt)
build=$1
image="$build/TL-1062V.bin"
budget=46000
fail=0
[ -f "$image" ] || { echo "FAIL: $image not built"; exit 1; }
size=$(stat -c %s "$image")
if [ "$size" -le "$budget" ]; then
  echo "image: $size of $budget bytes, $((budget - size)) left"
else
  echo "FAIL: image is $size bytes, $((size - budget)) over the $budget-byte budget"
  fail=1
fi
needed=$(readelf -d "$image" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ]; then
  echo "FAIL: the image needs more than the C library: $needed"
  fail=1
fi
# No C++ runtime, exceptions or RTTI may sneak in through a symbol. (__cxa_atexit
# and __cxa_finalize belong to the C library's start-up code.)
runtime='__cxa_(allocate|throw|begin|end|guard|pure|rethrow|demangle)|_Unwind_|__gxx_|_Zn[wa]|_Zd[la]|_ZTI|_ZTV'
if nm -D "$image" 2>/dev/null | grep -E "$runtime" >/dev/null; then
  echo "FAIL: the image refers to the C++ runtime:"
  nm -D "$image" | grep -E "$runtime"
  fail=1
fi
exit $fail
