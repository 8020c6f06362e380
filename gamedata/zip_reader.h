// Zip reader: unpacks the ROM files of one zip (stored or raw-Deflate
// members, Zip64, one level of nested zips) into the unpacked folder, matching
// members to ROM-table rows by size and CRC-32, by name or alias, and leaving
// a reason per row when a member could not be used.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gamedata/game_desc.h"

// Last reason recorded for each of the first 256 ROM-table rows ("" = none).
constexpr int ZIP_REASON_ROWS = 256;
constexpr int ZIP_REASON_SIZE = 240;
extern char zip_rom_reasons[ZIP_REASON_ROWS][ZIP_REASON_SIZE];

// Reads the whole file and unpacks it at nesting level 0. Rows written, or -1
// with a reason in `reason`.
int32_t zip_extract_file(const char *path, const char *folder, const RomEntry *table, int32_t rows,
                         char *reason, size_t reason_size);

// Unpacks a zip held in memory. Rows written (nested members included), or -1
// when it is not a zip, or a file could not be written, or memory ran out.
int32_t zip_extract_roms(const uint8_t *zip, size_t length, const char *zip_name, const char *folder,
                         const RomEntry *table, int32_t rows, char *reason, size_t reason_size,
                         int level);

// Equal length and equal characters, ignoring case.
bool zip_name_equals(const char *name, size_t length, const char *text);

// Name ends with ".zip" (any case), begins with `prefix` (any case) and is at
// least four characters longer than it.
bool zip_is_prefixed_zip(const char *file_name, const char *prefix);

// Unaligned little-endian 64-bit value.
uint64_t zip_read_u64(const uint8_t *p);
