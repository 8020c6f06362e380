#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libsdl2-dev zlib1g-dev libgl-dev
      libimgui-dev libstb-dev libgtest-dev libbenchmark-dev
      binutils-mips-linux-gnu gcc-mips-linux-gnu binutils-h8300-hms gcc-h8300-hms
      zip unzip xvfb xauth x11-utils imagemagick sox qemu-user clang libclang-rt-14-dev)
if [ "${1:-}" = "--runtime" ]; then
  pkgs=(build-essential cmake ninja-build pkg-config libsdl2-dev zlib1g-dev libgl-dev
        libimgui-dev libstb-dev libgtest-dev libbenchmark-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
