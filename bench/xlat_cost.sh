#!/usr/bin/env bash
# Build cost of the translated flavour (run by hand, not in CI).
#
#   bash bench/xlat_cost.sh [BUILD] [INSTRUCTIONS] [PARTS] [SAMPLE] [JOBS]
#
# Writes a random program of about INSTRUCTIONS instructions in routines
# (default 121000: with main and the tables it fills the main program's
# range up to 0x80085E14 as the game's 132,000 instructions do; with the boot
# code about 140,000) with mipsgen: routines of 4 to 1,500 instructions, more small
# than large, with the loads, stores, branches, loops, jump tables and calls
# of compiled code. Makes its ROM set, translates it as the translated
# build of qp7 does (into PARTS files; default: the build's own setting) in
# the build folder BUILD (default /tmp/qp7-xlat-cost), compiles the generated files with
# the build's own commands, JOBS at a time (default 3) under nice -n 19, and
# prints for every file its instructions, the compile time (user + system
# seconds of one core) and the compiler's peak memory, from /usr/bin/time -v.
# SAMPLE > 0 compiles only the SAMPLE largest files (default 0: all of
# them; then the translated qp7 is linked and started beside its set).
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-/tmp/qp7-xlat-cost}"   # a build folder of its own
WORK="$BUILD/cost"
INSNS="${2:-121000}"
PARTS="${3:-}"
SAMPLE="${4:-0}"
JOBS="${5:-3}"
mkdir -p "$WORK/times"
rm -f "$WORK"/times/*

LAUNCH=()
command -v ccache >/dev/null && LAUNCH=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
PARTS_ARG=()
[ -n "$PARTS" ] && PARTS_ARG=(-DQP7_TRANSLATE_PARTS="$PARTS")
cmake -S "$SRC" -B "$BUILD" -G Ninja -DQP7_BENCH=OFF -DQP7_GEN_COST_TOTAL="$INSNS" "${PARTS_ARG[@]}" \
  "${LAUNCH[@]}" -DQP7_TRANSLATE_ROMS= >/dev/null
nice -n 10 ninja -C "$BUILD" -j4 mips_kit mkromset >/dev/null
rm -rf "$WORK/set"
mkdir -p "$WORK/set"
"$BUILD/tools/mkromset/mkromset" --crc --boot "$BUILD/tests/fixtures/mips/kit_gencost.bin" "$WORK/set/extracted" >/dev/null
PAYLOAD="$BUILD/tests/fixtures/mips/kit_gencost.payload.bin"
if [ "$(stat -c %s "$PAYLOAD")" -gt $((0x80085E18 - 0x80000000)) ]; then
  echo "the program does not fit the main program's range (up to 0x80085E14): fewer instructions" >&2
  exit 1
fi
# Every jump-table case is an entry point, as a recording of the game's runs gives.
cmake -DQP7_TRANSLATE_ROMS="$WORK/set" -DQP7_TRANSLATE_ENTRIES="$BUILD/tests/fixtures/mips/kit_gencost.entries" \
  "$BUILD" >/dev/null
GEN="$BUILD/tools/mipsxlat"
rm -f "$GEN"/game.xlat*.cpp
nice -n 10 ninja -C "$BUILD" -j4 "tools/mipsxlat/game.xlat.cpp" 2>&1 | grep -E "mipsxlat:|FAILED|error" || true

# Each instruction is written twice (the usual entries and every address).
insns() { echo $(( $(grep -c '^    // [0-9A-F]\{8\}: ' "$1" || true) / 2 )); }
LIST="$WORK/files.txt"
for f in "$GEN"/game.xlat*.cpp; do echo "$(insns "$f") $f"; done | sort -n -r > "$LIST"
echo "$(wc -l < "$LIST") generated files, $(awk '{s += $1} END {print s}' "$LIST") instructions"
[ "$SAMPLE" -gt 0 ] && head -n "$SAMPLE" "$LIST" > "$LIST.tmp" && mv "$LIST.tmp" "$LIST"

# The build's own compile command of each file, timed (no compiler cache).
rm -rf "$WORK/jobs"
mkdir -p "$WORK/jobs"
while read -r n f; do
  b="$(basename "$f")"
  cmd="$(ninja -C "$BUILD" -t commands "tools/mipsxlat/CMakeFiles/qp7_xlat_game.dir/$b.o" | tail -n 1 |
         sed -e 's/^[^ ]*ccache //')"
  printf 'cd "%s" && exec nice -n 19 /usr/bin/time -v -o "%s" %s\n' "$BUILD" "$WORK/times/$b.txt" "$cmd" \
    > "$WORK/jobs/$b.sh"
  echo "$WORK/jobs/$b.sh"
done < "$LIST" | xargs -P "$JOBS" -n 1 sh -c 'sh "$0" >/dev/null 2>&1 || true'

echo
echo "generated file                      instructions  seconds  peak MiB"
while read -r n f; do
  t="$WORK/times/$(basename "$f").txt"
  [ -f "$t" ] || continue
  awk -v f="$(basename "$f")" -v n="$n" '
    /User time/ {u = $NF} /System time/ {s = $NF} /Maximum resident/ {m = $NF}
    /Exit status/ {x = $NF}
    END {printf "%-36s %12d %8.1f %9.0f%s\n", f, n, u + s, m / 1024, x == 0 ? "" : "  (exit " x ")"}' "$t"
done < "$LIST" | sort -k3 -n -r

if [ "$SAMPLE" -eq 0 ]; then
  nice -n 10 ninja -C "$BUILD" -j"$JOBS" qp7 | grep -E "FAILED|error" || true
  echo "translated qp7 beside its set:"
  (cd "$WORK/set" && "$BUILD/qp7" reset 3000000 2>&1 | grep -E '^\[XLAT\]|^\[QP7\] [0-9]+ instructions' || true)
fi
