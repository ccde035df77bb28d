#!/usr/bin/env bash
# Runs the installer on the sample release inside a sandbox drive, so that no real
# file of yours is touched. Drive C: is BUILD/sandbox/C; the installer starts in
# C:\DOWNLOAD next to the release ZIP. The first run installs into the directory
# you choose (C:\TOLLVANE is a good answer); run it again for an upgrade.
#   tools/run-sample.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
release="$build/release"
for f in TL-1062V.EXE TL-1062V.ZIP; do
  [ -f "$release/$f" ] || { echo "missing $release/$f: build first (cmake --build $build)" >&2; exit 1; }
done
drive="$build/sandbox/C"
mkdir -p "$drive/DOWNLOAD"
cp -f "$release/TL-1062V.EXE" "$release/TL-1062V.ZIP" "$drive/DOWNLOAD/"
export TOLLVANE_DRIVE_C="$drive"
export COMSPEC="$build/tools/command/COMMAND.COM"
export PATH="$build/tools/pkzip:$PATH"
cd "$drive/DOWNLOAD"
status=0
./TL-1062V.EXE || status=$?
echo "(installer exit code $status; sandbox drive C: is $drive)"
exit $status
