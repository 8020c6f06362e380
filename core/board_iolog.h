// Device-read replay and the device-access log.
//
// The replay (QP7_ENV) answers device reads that nothing models with values
// recorded from a reference run, in recording order; the log (QP7_IOLOG,
// with QP7_IOLOG_FROM, QP7_IOLOG_MAX, QP7_IOLOG_SKIP) writes one line per
// access the bus logs. Both read their switches at their first use.
#pragma once
#include <cstdint>
// The replay: -1 until its first use loads it, 0 none, 1 loaded; and the
// log: -1 until its first use reads its switches, 0 off, 1 on. With both
// off a device read costs the bus no call.
extern int32_t board_replay_state;
extern int32_t board_iolog_state;

bool board_replay_lookup(uint32_t address, uint32_t *result);
void board_iolog_write(const char *tag, uint32_t address, int32_t size, uint32_t value);

// Physical address A: true with the next recorded value for A in *result.
inline bool board_replay_read(uint32_t address, uint32_t *result) {
    return board_replay_state != 0 && board_replay_lookup(address, result);
}
// Reads the bus answers from its own model (their records are never loaded).
bool board_replay_excluded(uint32_t address);
bool board_replay_excluded_raster(uint32_t address);
// One access: tag, address as the processor gave it, size, value.
inline void board_iolog(const char *tag, uint32_t address, int32_t size, uint32_t value) {
    if (__builtin_expect(board_iolog_state != 0, 0)) board_iolog_write(tag, address, size, value);
}
void board_iolog_flush();
// Reads answered from the replay file, and reads it had no value for.
extern uint64_t board_replay_hits;
extern uint64_t board_replay_misses;

// Tests only: forget the loaded replay (counters included) or close the log,
// so the next call reads its switches again.
void board_replay_reset();
void board_iolog_reset();
