#!/usr/bin/env bash
# Builds the zip reader's libFuzzer target with clang (ASan + UBSan) and runs
# it for the given number of seconds (default 60) from seed zips made by `zip`.
#   tools/fuzz_zip.sh [seconds] [extra libFuzzer options...]
# New inputs are kept in build-fuzz/zip_corpus; a finding is written to
# build-fuzz/ as crash-*, leak-* or oom-* and the script fails.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=${QP7_FUZZ_BUILD:-$src/build-fuzz}
secs=${1:-60}
shift || true
mkdir -p "$out/zip_corpus"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$src/tests/fuzz/zip_fuzz.cpp" "$src/gamedata/zip_reader.cpp" "$src/base/safe_file.cpp" -lz -o "$out/zip_fuzz"

# Seed zips: stored, deflated, Zip64, encrypted, nested, folders and aliases.
seeds="$out/zip_seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$seeds"
mkdir -p "$seeds" "$work/dir"
cd "$work"
head -c 16 /dev/zero | tr '\0' 'a' > a.bin
head -c 64 /dev/zero | tr '\0' 'b' > dir/b.bin
head -c 64 /dev/zero | tr '\0' 'B' > b-alt.bin
head -c 300 /dev/zero | tr '\0' 'c' > c.bin
head -c 300 /dev/zero | tr '\0' 'C' > c-var.bin
head -c 22 /dev/zero > d.bin
zip -q -0 "$seeds/stored.zip" a.bin dir/b.bin c.bin
zip -q -9 "$seeds/deflated.zip" a.bin dir/b.bin b-alt.bin c-var.bin d.bin
zip -q -fz "$seeds/zip64.zip" a.bin c.bin
zip -q -P pw "$seeds/encrypted.zip" a.bin
zip -q inner.zip a.bin dir/b.bin
zip -q "$seeds/nested.zip" inner.zip c.bin
zip -q -r "$seeds/folders.zip" dir a.bin
cd "$src"

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$out/zip_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2560 \
  -artifact_prefix="$out/" -print_final_stats=1 "$@" "$out/zip_corpus" "$seeds"
