#!/usr/bin/env bash
# The LAN host under a flood on loopback, before and after (run by hand, not
# in CI).
#
#   bash bench/net_flood.sh [BEFORE_REV] [SECONDS] [RATE] [MAX_SIZE]
#
# Builds bench/bench_net_flood.cpp twice with the same flags: once with the
# host (online/net_host.cpp) of BEFORE_REV (default bb870a6, the last
# revision before the host's flood handling), once with the work tree's;
# then runs both, one after the other, each with the flood of RATE
# datagrams a second (default 20000) of random sizes up to MAX_SIZE bytes
# (default 65507) for SECONDS (default 10), with small
# datagrams (up to 1,000 bytes) at the same rate, and with 5,000 datagrams a
# second of 1..11,200 bytes (about 5.6 KB on average). All traffic goes to
# 127.0.0.1; every run is bounded in count and time.
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BEFORE="${1:-bb870a6}"
SECONDS_RUN="${2:-10}"
RATE="${3:-20000}"
MAX="${4:-65507}"
WORK="$(mktemp -d /tmp/qp7-net-flood.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

CXX="${CXX:-c++}"
FLAGS=(-std=c++20 -O2 -pthread -I"$SRC" $(pkg-config --cflags sdl2))
LIBS=($(pkg-config --libs sdl2))

build() {  # build NAME HOST_DIR
    "$CXX" "${FLAGS[@]}" -I"$2" -o "$WORK/bench_$1" "$SRC/bench/bench_net_flood.cpp" "$2/online/net_host.cpp" \
        "$SRC/online/net_proto.cpp" "$SRC/online/net_clock.cpp" "${LIBS[@]}"
}

mkdir -p "$WORK/before/online"
git -C "$SRC" show "$BEFORE:online/net_host.cpp" > "$WORK/before/online/net_host.cpp"
git -C "$SRC" show "$BEFORE:online/net_host.h" > "$WORK/before/online/net_host.h"
# The before host's own header first; everything else from the work tree.
sed -i 's|#include "online/net_host.h"|#include "'"$WORK"'/before/online/net_host.h"|' "$WORK/before/online/net_host.cpp"
build before "$WORK/before"
build after "$SRC"

echo "host before: $BEFORE ($(git -C "$SRC" rev-parse --short "$BEFORE")), after: the work tree"
for scenario in "$RATE $MAX" "$RATE 1000" "5000 11200"; do
    read -r rate size <<<"$scenario"
    echo "-- $rate datagrams/s of 1..$size bytes for $SECONDS_RUN s"
    for which in before after; do
        printf '%-7s' "$which"
        "$WORK/bench_$which" "$SECONDS_RUN" "$rate" "$size"
    done
done
