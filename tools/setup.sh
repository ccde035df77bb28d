#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine. Safe to run
# again: only missing packages are installed.
set -euo pipefail
packages=(cmake ninja-build make g++ clang libclang-rt-dev pkg-config libgtest-dev libgmock-dev libvterm-dev
          zlib1g-dev zip unzip tmux time shellcheck python3-pyte strace cppcheck clang-tidy
          debhelper dpkg-dev fakeroot lintian
          xvfb xdotool x11-utils xterm rxvt-unicode stterm xfce4-terminal)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
