#!/usr/bin/env bash
# Builds the online protocol's libFuzzer target with clang (ASan + UBSan) and
# runs it for the given number of seconds (default 60), seeded with one valid
# datagram of every message type in both versions made by the encoder, for
# the LAN host, the client in each of its states and the discovery parser.
#   tools/fuzz_net.sh [seconds] [extra libFuzzer options...]
# New inputs are kept in build-fuzz/net_corpus; a finding is written to
# build-fuzz/ as crash-*, leak-* or oom-* and the script fails.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${QP7_FUZZ_BUILD:-$src/build-fuzz}
secs=${1:-60}
shift || true
mkdir -p "$out/net_corpus"

units=("$src/online/net_proto.cpp" "$src/online/net_host.cpp" "$src/online/net_clock.cpp"
       "$src"/online/net_client*.cpp "$src/online/net_discover.cpp" "$src/online/net_pace.cpp")
sdl=$(pkg-config --cflags --libs sdl2)
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$src/tests/fuzz/net_fuzz.cpp" "${units[@]}" $sdl -o "$out/net_fuzz"
clang++ -std=c++20 -g -O1 -DNET_FUZZ_MAKE_SEEDS \
  -I"$src" "$src/tests/fuzz/net_fuzz.cpp" "${units[@]}" $sdl -o "$out/net_fuzz_seeds"

seeds="$out/net_seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
"$out/net_fuzz_seeds" "$seeds" >/dev/null

# The host's log lines go to the closed standard error; the fuzzer and the
# sanitizers report on their own copy of it.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$out/net_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2560 \
  -close_fd_mask=2 -artifact_prefix="$out/" -print_final_stats=1 "$@" "$out/net_corpus" "$seeds"
