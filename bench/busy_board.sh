#!/usr/bin/env bash
# The whole board on two cores with a busy set (run by hand, not in CI).
#
#   bash bench/busy_board.sh [BUILD] [WORK] [SECONDS]
#
# Builds the busy set from bench/busy/ (the main program with the kit's
# cross tools and flags, the sub-CPU program with the H8 tools, the kit's
# I/O board program) with mkromset, then runs `qp7 reset` headless under
# `taskset -c 0,1` for SECONDS emulated seconds (default 10): once with the
# interpreter (the qp7 of BUILD, default ./build) and once translated (a
# second build in WORK/xbuild, default /tmp/qp7-busy, made with
# QP7_TRANSLATE_ROMS pointing at the set). Prints times real time and the
# processor time of every thread (user + system, from /proc/PID/task/*/stat,
# sampled until the process ends; start-up included), each also as times
# real time had the thread a core to itself. BUSY_RUNS=N takes the best of N runs;
# BUSY_ENV="VAR=value ..." is set for the runs; BUSY_CPUS the processors
# (default 0,1). BUSY_COMPARE="label=QP7 ..." runs those binaries instead
# (taking turns; no translated build), e.g. an older and a newer qp7.
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:-$SRC/build}" && pwd)"
WORK="${2:-/tmp/qp7-busy}"
SECONDS_EMU="${3:-10}"
RUNS="${BUSY_RUNS:-1}"
CPUS="${BUSY_CPUS:-0,1}"
CYCLES=$(awk -v s="$SECONDS_EMU" 'BEGIN {printf "%d", s * 169344000}')
KIT="$SRC/tests/fixtures/mips"
mkdir -p "$WORK/obj" "$WORK/set/extracted"

# The main program as the kit builds its C programs.
FLAGS=(-EB -march=r4650 -msingle-float -mdivide-breaks -ffreestanding -nostdlib -fno-pic -fno-pie -no-pie
       -static -mno-abicalls -G0 -O2 -fno-tree-switch-conversion -Wl,--build-id=none -I"$KIT")
mips-linux-gnu-gcc "${FLAGS[@]}" -T "$KIT/payload.ld" "$KIT/crt0.S" "$SRC/bench/busy/busy_main.c" -o "$WORK/obj/busy_main.payload.elf"
mips-linux-gnu-objcopy -O binary "$WORK/obj/busy_main.payload.elf" "$WORK/obj/busy_main.payload.bin"
mips-linux-gnu-gcc "${FLAGS[@]}" -T "$KIT/boot.ld" -DPAYLOAD="\"$WORK/obj/busy_main.payload.bin\"" "$KIT/boot.S" \
  -o "$WORK/obj/busy_main.elf"
mips-linux-gnu-objcopy -O binary "$WORK/obj/busy_main.elf" "$WORK/obj/busy_main.bin"
# The sub-CPU program, advanced mode, linked flat from 0.
h8300-hms-as "$SRC/bench/busy/busy_sub.s" -o "$WORK/obj/busy_sub.o"
h8300-hms-ld -T "$BUILD/tests/fixtures/h8/flat_h8300h.ld" "$WORK/obj/busy_sub.o" -o "$WORK/obj/busy_sub.out"
h8300-hms-objcopy -O binary "$WORK/obj/busy_sub.out" "$WORK/obj/busy_sub.bin"
rm -rf "$WORK/set/extracted"/*
"$BUILD/tools/mkromset/mkromset" --crc --boot "$WORK/obj/busy_main.bin" --sub "$WORK/obj/busy_sub.bin" \
  --io "$BUILD/tests/fixtures/h8/io_board.bin" "$WORK/set/extracted" >/dev/null

# The translated qp7 of the same sources, built for this set.
if [ -z "${BUSY_NO_XLAT:-}" ] && [ -z "${BUSY_COMPARE:-}" ]; then
  cmake -S "$SRC" -B "$WORK/xbuild" -G Ninja -DQP7_TESTS=OFF -DQP7_BENCH=OFF -DQP7_TRANSLATE_ROMS="$WORK/set" \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
  nice -n 10 ninja -C "$WORK/xbuild" -j "${BUSY_JOBS:-4}" qp7 >/dev/null
fi

# One run: prints "SECONDS" then one "name cpu-seconds" line per thread.
run_once() {
  local qp7="$1" out="$2"
  local t0 t1 pid
  t0=$(date +%s.%N)
  (cd "$WORK/set" && exec env ${BUSY_ENV:-} taskset -c "$CPUS" "$qp7" reset "$CYCLES" 2>"$out.err" >/dev/null) &
  pid=$!
  : >"$out.threads"
  local hz
  hz=$(getconf CLK_TCK)
  while kill -0 "$pid" 2>/dev/null; do
    # The subshell execs qp7, so pid is qp7 itself.
    local snap=""
    for s in /proc/"$pid"/task/*/stat; do
      snap+="$(cat "$s" 2>/dev/null || true)"$'\n'
    done
    [ -n "$snap" ] && printf '%s' "$snap" >"$out.snap"
    # Threads seen once are kept with their last figures.
    if [ -s "$out.snap" ]; then
      awk -v pid="$pid" -v hz="$hz" '
        NF {l = $0; sub(/^[0-9]+ \(/, "", l); name = l; sub(/\).*/, "", name); sub(/^.*\) /, "", l);
         split(l, f, " "); tid = $1; cpu = (f[12] + f[13]) / hz;
         printf "%s %s %.2f\n", tid, (tid == pid ? "main" : name), cpu}' "$out.snap" >>"$out.threads"
    fi
    sleep 0.2
  done
  wait "$pid" || { echo "run failed: see $out.err" >&2; return 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
  awk -v e="$SECONDS_EMU" '{last[$1] = $3; name[$1] = $2}
    END {for (t in last) printf "  %-12s %-8s %6.2f s processor time (%.2f x real time on a core of its own)\n",
                                name[t], t, last[t], (0 < last[t] ? e / last[t] : 0)}' "$out.threads" | sort -k1,1
}

# Best of RUNS for each "label=qp7" given, the runs taking turns so that a
# change in the machine's load falls on all of them alike.
report() {
  local r pair label qp7 res secs
  declare -A best bestres
  for r in $(seq 1 "$RUNS"); do
    for pair in "$@"; do
      label="${pair%%=*}"
      qp7="${pair#*=}"
      res=$(run_once "$qp7" "$WORK/run_${label}_$r")
      secs=$(printf '%s\n' "$res" | head -n 1)
      if [ -z "${best[$label]:-}" ] || awk -v a="$secs" -v b="${best[$label]}" 'BEGIN {exit !(a < b)}'; then
        best[$label]="$secs"
        bestres[$label]="$res"
      fi
    done
  done
  for pair in "$@"; do
    label="${pair%%=*}"
    awk -v s="${best[$label]}" -v e="$SECONDS_EMU" -v l="$label" \
      'BEGIN {printf "%-22s %7.2f s for %s s emulated: %.2f x real time\n", l, s, e, e / s}'
    printf '%s\n' "${bestres[$label]}" | tail -n +2
  done
}

echo "busy set, ${SECONDS_EMU} s emulated, taskset -c ${CPUS}${BUSY_ENV:+, $BUSY_ENV}; processor time per thread:"
if [ -n "${BUSY_COMPARE:-}" ]; then
  # shellcheck disable=SC2086
  report $BUSY_COMPARE
elif [ -z "${BUSY_NO_XLAT:-}" ]; then
  report "interpreted=$BUILD/qp7" "translated=$WORK/xbuild/qp7"
else
  report "interpreted=$BUILD/qp7"
fi
exit 0
