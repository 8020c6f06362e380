#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Fails when
# the build fails, when a test fails, and when no test ran at all.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bash "$src/tools/deps.sh"
build=${QP7_TEST_BUILD:-$src/build}
# Tests are switched on explicitly: a folder configured without them must not
# pass for a tested build.
cmake -S "$src" -B "$build" -G Ninja -DQP7_TESTS=ON ${QP7_CMAKE_ARGS:-} >/dev/null
ninja -C "$build"
cd "$build"
ctest --output-on-failure --no-tests=error -j "$(nproc)"
