#!/usr/bin/env bash
# Builds the link payload reader's libFuzzer target with clang (ASan + UBSan)
# and runs it for the given number of seconds (default 60).
#   tools/fuzz_link.sh [seconds] [extra libFuzzer options...]
# New inputs are kept in build-fuzz/link_corpus; a finding is written to
# build-fuzz/ as crash-*, leak-* or oom-* and the script fails.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${QP7_FUZZ_BUILD:-$src/build-fuzz}
secs=${1:-60}
shift || true
mkdir -p "$out/link_corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$src/tests/fuzz/link_fuzz.cpp" "$src/online/link_payload.cpp" "$src/core/c422.cpp" "$src/core/board_hooks.cpp" \
  -o "$out/link_fuzz"

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$out/link_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2560 \
  -close_fd_mask=2 -artifact_prefix="$out/" -print_final_stats=1 "$@" "$out/link_corpus"
