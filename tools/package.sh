#!/usr/bin/env bash
# The Debian package, as a distribution builds it and as a user gets it: builds
# it with dpkg-buildpackage from a copy of the source tree, checks it with
# lintian, installs it, runs a fresh install and an upgrade through the
# installed launcher in a terminal (tmux), and removes it again.
#   tools/package.sh [--scratch] [OUT_DIR]      (default build-deb)
#
# The package is installed with dpkg -i when the script runs as root and no
# tollvane package is installed already (a machine of its own, such as CI's);
# otherwise, or with --scratch, it is unpacked into a scratch root under
# OUT_DIR, whose launcher
# finds its release beside itself all the same. The launcher's drive C: lies
# below OUT_DIR in both cases (HOME is a directory there), never in the home
# of whoever runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=false
if [ "${1-}" = --scratch ]; then
  scratch=true
  shift
fi
out=${1:-build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
printf '*\n' >"$out/.gitignore"  # as the build trees keep themselves out of git
for tool in dpkg-buildpackage dh lintian fakeroot tmux zip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (tools/setup.sh installs it)" >&2; exit 1; }
done

failures=0
bad() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# ---- Build -------------------------------------------------------------------
# From a copy of the files git knows (committed or not), so that the package
# build sees no build tree of the developer's and writes only below OUT_DIR.
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
tree="$out/src/tollvane-$version"
rm -rf "$out/src"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar -c --null -T - | tar -x -C "$tree"
log="$out/build.log"
echo "Building the package (log: $log)"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b >"$log" 2>&1); then
  tail -n 40 "$log"
  echo "FAIL: dpkg-buildpackage failed" >&2
  exit 1
fi
grep -E "^dpkg-deb: building package|^ dpkg-genchanges|^dpkg-buildpackage: info: binary-only" "$log" || true
deb=$(ls "$out"/src/tollvane_"$version"_*.deb)
changes=$(ls "$out"/src/tollvane_"$version"_*.changes)
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Recommends\|Installed-Size\):/  \1:/p'

# What the package holds: the installer where architecture-dependent programs
# go, never stripped (its container follows the image, byte for byte).
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/tollvane-install /usr/bin/tlrelease /usr/bin/tlkeycode \
         /usr/libexec/tollvane/TL-1062V.EXE /usr/libexec/tollvane/TL-1062V.ZIP \
         /usr/libexec/tollvane/COMMAND.COM /usr/libexec/tollvane/PKZIP \
         /usr/share/man/man1/tollvane-install.1.gz /usr/share/man/man1/tlrelease.1.gz \
         /usr/share/man/man1/tlkeycode.1.gz /usr/share/doc/tollvane/copyright; do
  grep -qxF "$f" <<<"$contents" || bad "the package lacks $f"
done
grep -q "/usr/share/tollvane" <<<"$contents" && bad "the package still uses /usr/share/tollvane"
unpacked="$out/unpacked"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
built="$tree/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/release/TL-1062V.EXE"
cmp -s "$built" "$unpacked/usr/libexec/tollvane/TL-1062V.EXE" ||
  bad "the packaged TL-1062V.EXE is not the file the build made (stripped?)"
"$unpacked/usr/bin/tlrelease" check --zip "$unpacked/usr/libexec/tollvane/TL-1062V.ZIP" \
  "$unpacked/usr/libexec/tollvane/TL-1062V.EXE" || bad "the packaged release does not check"

# ---- lintian -------------------------------------------------------------------
# Clean but for the overrides in debian/tollvane.lintian-overrides, each of
# which says why; they are shown, so that each stays in sight.
# Every tag down to the pedantic ones counts.
echo "lintian:"
report=$(lintian --pedantic --display-info --show-overrides "$changes" 2>&1 |
  grep -v "^running with root privileges") || true
awk '{ print "  " $0 }' <<<"$report"
# The chance words in the scrambled members come and go from build to build:
# in a build without any, the override for them goes unused, which is no fault.
grep "^[EWIP]:" <<<"$report" | grep -qv "^I: tollvane: unused-override spelling-error-in-binary " &&
  bad "lintian reports tags that no override explains"

# ---- Install -----------------------------------------------------------------------
installed_by_us=false
if ! $scratch && [ "$(id -u)" -eq 0 ] && ! dpkg-query -W -f='${Status}' tollvane 2>/dev/null | grep -q "ok installed"; then
  echo "Installing with dpkg -i"
  dpkg -i "$deb" >/dev/null || { bad "dpkg -i failed"; exit 1; }
  installed_by_us=true
  root=""
else
  echo "Unpacked into a scratch root: $unpacked"
  root=$unpacked
fi
remove() {
  if $installed_by_us; then
    dpkg -r tollvane >/dev/null && installed_by_us=false
  fi
}
launcher="$root/usr/bin/tollvane-install"
if [ -z "$root" ]; then
  [ "$(command -v tollvane-install)" = /usr/bin/tollvane-install ] || bad "tollvane-install is not on PATH"
fi

# ---- A fresh install and an upgrade through the launcher ---------------------------
home="$out/home"
rm -rf "$home"
mkdir -p "$home"
sock="tvpkg$$"
T() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  T kill-server 2>/dev/null || true
  remove
}
trap cleanup EXIT
pane() { T capture-pane -t t -p -J; }
wait_for() {
  for _ in $(seq 1 100); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  bad "waited for '$1'; the pane shows:"
  pane | sed 's/^/  | /'
  return 1
}
# run_launcher NAME: starts the launcher in a pane as a user would, with an
# environment of its own; its exit status lands in $home/status.
run_launcher() {
  rm -f "$home/status"
  T kill-session -t t 2>/dev/null || true
  T new-session -d -s t -x 80 -y 25 \
    "env -i HOME='$home' PATH='$root/usr/bin:/usr/bin:/bin' TERM=xterm-256color LANG=C.UTF-8 \
     sh -c 'cd; $launcher; echo \$? > status'; sleep 600"
}
wait_status() {
  for _ in $(seq 1 100); do
    [ -s "$home/status" ] && { cat "$home/status"; return 0; }
    sleep 0.1
  done
  echo "none"
}
# The title, the terms, the integrity test of the release ZIP (which must pass).
first_screens() {
  wait_for "Press any key to begin installation procedure" || return 1
  T send-keys -t t Enter
  wait_for 'Type "AGREE"' || return 1
  T send-keys -t t -l AGREE
  T send-keys -t t Enter
  wait_for "INTEGRITY TEST: F10-Perform test" || return 1
  pane | grep -qF 'C:\DOWNLOAD' || bad "the release directory is not C:\\DOWNLOAD: $(pane | grep -F 'C:')"
  T send-keys -t t F10
  wait_for "DIRECTORY TO INSTALL TOLLVANE" || return 1
}
drive="$home/.local/share/tollvane/C"
product="$drive/TOLLVANE"

echo "Fresh install through $launcher"
run_launcher
if first_screens; then
  T send-keys -t t -l 'C:\TOLLVANE'
  T send-keys -t t F10
  # The hand-over starts the installed product in the install directory.
  wait_for "Tollvane 1062 (sample product)" && pane | sed 's/^/  | /'
  T send-keys -t t Enter
  status=$(wait_status)
  [ "$status" = 0 ] || bad "fresh install: exit status $status"
  wait_for "Tollvane is installed in C:\\TOLLVANE, on this machine $product."
  wait_for "To start it: cd '$product' && ./TL.EXE"
  pane | sed 's/^/  | /'
  for f in TL.EXE TLUTIL.EXE TLHELP.TXT TOLLVAN.INS; do
    [ -f "$product/$f" ] || bad "fresh install: no $f in $product"
  done
  [ -x "$product/TL.EXE" ] || bad "fresh install: TL.EXE is not executable"
  [ "$(sed -n 2p "$drive/DOWNLOAD/TOLLVAN.INS" | tr -d '\r')" = 'C:\TOLLVANE' ] ||
    bad "fresh install: C:\\DOWNLOAD\\TOLLVAN.INS does not remember the install directory"
  # What the launcher says to start works from a shell.
  (cd "$product" && ./TL.EXE </dev/null | grep -qF "sample product") || bad "./TL.EXE does not start"
fi

echo "Upgrade through $launcher"
run_launcher
if first_screens; then
  pane | grep -qF 'C:\TOLLVANE' || bad "upgrade: the install directory is not remembered"
  T send-keys -t t F10
  status=$(wait_status)
  [ "$status" = 0 ] || bad "upgrade: exit status $status"
  wait_for 'Upgrade to ß1062 is complete.  Type "TL" to run Tollvane.'
  wait_for "To start it: cd '$product' && ./TL.EXE"
  pane | sed 's/^/  | /'
  [ -f "$product/OLD-CFG.ZIP" ] || bad "upgrade: no OLD-CFG.ZIP"
  unzip -l "$product/OLD-CFG.ZIP" 2>/dev/null | grep -qF TOLLVAN.AUT || bad "upgrade: OLD-CFG.ZIP holds no TOLLVAN.AUT"
  [ -f "$product/TOLLVAN.FCN" ] || bad "upgrade: no TOLLVAN.FCN"
fi

# The launcher's own answers.
"$launcher" --help | grep -qF "Drive C:" || bad "tollvane-install --help"
"$launcher" --version | grep -qxF "tollvane-install $version" || bad "tollvane-install --version"
set +e
"$launcher" now >/dev/null 2>&1
[ $? = 2 ] || bad "tollvane-install with an argument does not exit 2"
TOLLVANE_DRIVE_C=relative "$launcher" >/dev/null 2>&1
[ $? = 1 ] || bad "tollvane-install with a relative TOLLVANE_DRIVE_C does not exit 1"
set -e

T kill-server 2>/dev/null || true
if $installed_by_us; then
  remove
  dpkg-query -W -f='${Status}' tollvane 2>/dev/null | grep -q "ok installed" && bad "dpkg -r left the package installed"
  [ -e /usr/bin/tollvane-install ] && bad "dpkg -r left /usr/bin/tollvane-install"
  [ -e /usr/libexec/tollvane ] && bad "dpkg -r left /usr/libexec/tollvane"
  echo "Removed with dpkg -r"
fi

if [ "$failures" -gt 0 ]; then
  echo "package: $failures checks failed"
  exit 1
fi
echo "package: all checks passed ($deb)"
