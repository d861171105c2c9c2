#!/bin/sh
# Installs every Debian package that building, testing and running Cardwright needs.
# Idempotent; run as root on Debian 12 (it runs apt-get update itself). The fuzz build needs
# clang-14 with its sanitizer and libFuzzer runtimes (libclang-rt-14-dev, only recommended
# by clang and so not pulled in here) and llvm-symbolizer (llvm) for readable findings.
set -eu
PACKAGES="
  build-essential g++ clang cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libxerces-c-dev
  qt6-base-dev libgl-dev
  xvfb xauth
  clang-format
  libxml2-utils
  libcli11-dev nlohmann-json3-dev libssl-dev
  python3 python3-jsonschema tmux
  libusb-1.0-0-dev umockdev libumockdev-dev
  sdcc sdcc-ucsim
  dpkg-dev lintian man-db desktop-file-utils shared-mime-info bash-completion
"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
