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
# Runs apt-get with the arguments given. While another package tool (an
# unattended upgrade, a second install) holds the package database or the
# package lists, it waits up to ten minutes instead of failing: dpkg's lock
# through apt's own timeout, the lists' lock (apt-get update) by trying
# again every ten seconds.
apt_get() {
  local deadline=$(( $(date +%s) + 600 )) log rc
  log=$(mktemp)
  while :; do
    rc=0
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1 | tee "$log" || rc=${PIPESTATUS[0]}
    if [ "$rc" = 0 ]; then rm -f "$log"; return 0; fi
    if [ "$(date +%s)" -ge "$deadline" ] || ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire|is held by process' "$log"; then
      rm -f "$log"
      return "$rc"
    fi
    echo "deps.sh: another package tool holds the package lock; trying again in 10 s" >&2
    sleep 10
  done
}
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi
