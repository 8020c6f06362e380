#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bash "$src/tools/deps.sh"
build=${QP7_TEST_BUILD:-$src/build}
cmake -S "$src" -B "$build" -G Ninja ${QP7_CMAKE_ARGS:-} >/dev/null
ninja -C "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
