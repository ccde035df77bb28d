#!/usr/bin/env bash
# Writes fuzz/corpus/ afresh: a small release container made by tlrelease from
# short pieces of the sample members, its release ZIP, and tv_fuzz_seeds over
# both.
#   fuzz/make-seeds.sh BUILD_DIR     (a configured and built tree)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: make-seeds.sh BUILD_DIR}" && pwd)
ninja -C "$build" tlrelease tv_fuzz_seeds installer_image tv_sample_release >/dev/null
work=$(mktemp -d /tmp/tvseeds-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/members"
i=0
for name in TL.EXE TLUTIL.EXE TL01.131 TL03.131 TL04.131 TL05.131 MCFILES.ZIP MCFILES.LST \
            USA-EAST.COS ORDER-TL.USA ORDER-TL.EUR ORDER-TL.AUS TLNET.066 TLHELP.TXT; do
  i=$((i + 1))
  head -c $((i * 37 % 300)) "$build/release/members/$name" > "$work/members/$name"
done
"$build/tools/release/tlrelease" build --image "$build/TL-1062V.bin" --members "$work/members" -o "$work/small.exe"
"$build/tools/release/tlrelease" zip --exe "$work/small.exe" -o "$work/small.zip"
rm -rf "$src/fuzz/corpus"
"$build/fuzz/tv_fuzz_seeds" "$src/fuzz/corpus" "$work/small.exe" "$work/small.zip"
du -sh "$src/fuzz/corpus"/*
