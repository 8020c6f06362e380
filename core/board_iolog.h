// Device-read replay and the device-access log.
#pragma once
#include <cstdint>
bool board_replay_read(uint32_t address, uint32_t *result);
bool board_replay_excluded(uint32_t address);
bool board_replay_excluded_raster(uint32_t address);
void board_iolog(const char *tag, uint32_t address, int32_t size, uint32_t value);
void board_iolog_flush();
// Reads answered from the replay file, and reads it had no value for.
extern uint64_t board_replay_hits;
extern uint64_t board_replay_misses;
