#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given
# arguments (a window run when none are given). Run it in the folder that
# holds your ROM set (extracted/ or the zips). It builds in build-run/, a
# folder of its own, so it never touches the test build in build/.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${QP7_RUN_BUILD:-$src/build-run}
bash "$src/tools/deps.sh" --runtime
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQP7_TESTS=OFF -DQP7_BENCH=OFF >/dev/null
ninja -C "$build" qp7
exec "$build/qp7" "$@"
