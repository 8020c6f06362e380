#!/usr/bin/env bash
# Builds the PNG reader's libFuzzer target with clang (ASan + UBSan) and runs
# it for the given number of seconds (default 60), seeded with the test
# pictures that ImageMagick makes (tests/fixtures/png/make_pngs.sh).
#   tools/fuzz_png.sh [seconds] [extra libFuzzer options...]
# New inputs are kept in build-fuzz/png_corpus; a finding is written to
# build-fuzz/ as crash-*, leak-* or oom-* and the script fails.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${QP7_FUZZ_BUILD:-$src/build-fuzz}
secs=${1:-60}
shift || true
mkdir -p "$out/png_corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$src/tests/fuzz/png_fuzz.cpp" "$src/menu/png_reader.cpp" "$src/base/safe_file.cpp" -lz -o "$out/png_fuzz"

seeds="$out/png_seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
bash "$src/tests/fixtures/png/make_pngs.sh" "$seeds" >/dev/null
rm -f "$seeds"/*.rgba

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$out/png_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2560 \
  -max_len=65536 -dict="$src/tests/fuzz/png.dict" \
  -artifact_prefix="$out/" -print_final_stats=1 "$@" "$out/png_corpus" "$seeds"
