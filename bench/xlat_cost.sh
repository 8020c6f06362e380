#!/usr/bin/env bash
# Build cost of the translated flavour (run by hand, not in CI).
#
#   bash bench/xlat_cost.sh [WORK] [BLOCKS] [PAD]
#
# Builds the kit program "chain" with one routine of BLOCKS x 4 instructions
# of forward branches (default 2000: 8,000 instructions) behind a boot ROM
# that runs through PAD bytes of zeros first (default 30000), makes its ROM
# set, builds the translated qp7 from that set in WORK/build (default
# /tmp/qp7-xlat-cost), and prints for every generated file the compile time
# (user + system seconds of one core) and the compiler's peak memory, from
# /usr/bin/time -v. Generated files are compiled under nice -n 19, two at a
# time. Then the lockstep comparison of the same program (translated by the
# kit's rules) against the interpreter, and a reset run of the translated qp7
# beside its set.
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${1:-/tmp/qp7-xlat-cost}"
BLOCKS="${2:-2000}"
PAD="${3:-30000}"
mkdir -p "$WORK/times"
rm -f "$WORK"/times/*

# Compiles of generated files go through /usr/bin/time; others run as they are.
cat > "$WORK/timed.sh" <<EOF
#!/usr/bin/env bash
for a in "\$@"; do
  case "\$a" in
    *.xlat*.cpp) exec nice -n 19 /usr/bin/time -v -o "$WORK/times/\$(basename "\$a").txt" "\$@" ;;
  esac
done
exec "\$@"
EOF
chmod +x "$WORK/timed.sh"

cmake -S "$SRC" -B "$WORK/build" -G Ninja -DQP7_BENCH=OFF -DQP7_XLAT_JOBS=2 \
  -DQP7_KIT_CHAIN_BLOCKS="$BLOCKS" -DQP7_KIT_CHAIN_PAD="$PAD" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$WORK/timed.sh" -DQP7_TRANSLATE_ROMS= >/dev/null
nice -n 10 ninja -C "$WORK/build" -j4 mips_kit mkromset >/dev/null
rm -rf "$WORK/set"
mkdir -p "$WORK/set"
"$WORK/build/tools/mkromset/mkromset" --crc --boot "$WORK/build/tests/fixtures/mips/kit_chain.bin" "$WORK/set/extracted"
cmake -DQP7_TRANSLATE_ROMS="$WORK/set" "$WORK/build" >/dev/null
nice -n 10 ninja -C "$WORK/build" -j4 qp7 test_core | grep -E "mipsxlat|FAILED|error" || true

echo
echo "generated file                      instructions  seconds  peak MiB"
for t in "$WORK"/times/*.txt; do
  f="$(basename "$t" .txt)"
  src="$(find "$WORK/build/tools/mipsxlat" -maxdepth 1 -name "$f" | head -n 1)"
  # Each instruction is written twice (the usual entries and every address).
  n=0
  [ -n "$src" ] && n=$(( $(grep -c '^    // [0-9A-F]\{8\}: ' "$src" || true) / 2 ))
  awk -v f="$f" -v n="$n" '
    /User time/ {u = $NF} /System time/ {s = $NF} /Maximum resident/ {m = $NF}
    /Exit status/ {x = $NF}
    END {printf "%-36s %12d %8.1f %9.0f%s\n", f, n, u + s, m / 1024, x == 0 ? "" : "  (exit " x ")"}' "$t"
done | sort -k3 -n -r

echo
echo "lockstep against the interpreter (chain with ${BLOCKS} blocks, ${PAD} bytes of zeros):"
"$WORK/build/tests/test_core" --gtest_filter='Lockstep.TranslatedMatchesTheInterpreterOnEveryKitProgram' | tail -n 1
echo "translated qp7 beside its set:"
(cd "$WORK/set" && "$WORK/build/qp7" reset 3000000 2>&1 | grep -E '^\[XLAT\]|^\[QP7\] [0-9]+ instructions' || true)
