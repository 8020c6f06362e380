#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given
# arguments (a window run when none are given). Run it in the folder that
# holds your ROM set (extracted/ or the zips).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bash "$src/tools/deps.sh" --runtime
cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQP7_TESTS=OFF -DQP7_BENCH=OFF >/dev/null
ninja -C "$src/build" qp7
exec "$src/build/qp7" "$@"
