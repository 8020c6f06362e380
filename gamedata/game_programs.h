// This game's program layout: the interleaved main program, the byte-swapped
// sub-CPU program and the I/O-board program with its identification text.
#pragma once
#include <cstdint>

constexpr uint32_t GAME_PROGRAM_HALF = 2097152;    // each of qf1vera.ic1 / .ic2
constexpr uint32_t GAME_SUB_PROGRAM_SIZE = 524288;  // qf1vera.ic3
constexpr uint32_t GAME_IO_ROM_SIZE = 131072;       // asc3_io-c1.ic14
constexpr uint32_t GAME_IO_ID_OFFSET = 4226;
constexpr uint32_t GAME_IO_ID_SIZE = 60;

// Identification texts of the two I/O-board revisions, each GAME_IO_ID_SIZE
// bytes with their zero padding.
extern const uint8_t game_io_id_asca3[GAME_IO_ID_SIZE];
extern const uint8_t game_io_id_fca1[GAME_IO_ID_SIZE];
