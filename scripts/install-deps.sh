#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need,
# touching apt only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config doxygen
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev
  ffmpeg python3 python3-mutagen atomicparsley libimage-exiftool-perl jq
  xfsprogs btrfs-progs
  xvfb xauth fonts-liberation fonts-dejavu-extra
  help2man dpkg-dev lintian
  g++-mingw-w64-x86-64 g++-mingw-w64-i686-posix wine64 fonts-wine xdotool nsis
  wine32:i386  # the 32-bit Windows tests (windows-i686); Debian's wine64 runs 64-bit programs alone
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
# wine32 comes from Debian's i386 architecture, which a 64-bit system may not have yet.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
