// 3D ROM data: the point ROM (models), the texture tile map with its flip
// flags and the texel ROM, loaded once at start-up and only read afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
    GEO_POINT_ROM_WORDS = 8388608,       // words of point-ROM data (four banks)
    GEO_POINT_ROM_BANK_WORDS = 2097152,  // words of one bank (one file pair)
    GEO_POINT_ROM_PAD = 256,             // zero words after the data
    GEO_TILE_POSITIONS = 2097152,        // tile map entries (21-bit index)
    GEO_TEXEL_ROM_BYTES = 33554432,      // four 8 MiB texel files
};

struct Rom3DData {
    int32_t loaded;           // 1 when every file was read in full
    uint8_t *tile_flags;      // per position: bit 0 flip v, bit 1 flip u, bit 2 swap
    uint32_t *tile_map;       // per position: tile number x 256
    uint8_t *texel_rom;       // 16 x 16 8-bit texels per tile
    uint8_t *tile_nibbles;    // the tile-attribute file as read
    uint16_t *tile_raw;       // the tile numbers as read
    uint32_t point_rom_limit; // words of point-ROM data
    uint32_t *point_rom;      // point_rom_limit words, then 256 zero words
};
extern Rom3DData geo_rom3d;

// Loads every 3D ROM file from dir and logs the result; a file that cannot be
// read leaves `loaded` at 0 and the run goes on without 3D.
void geo_load_3d_roms(const char *dir);

// The GPU renderer's access: the texel pointer is null while nothing is
// loaded; the tile map and flags are always the buffers.
void geo_rom_buffers(const uint8_t **texel, const uint32_t **tile_map, const uint8_t **tile_flags);

// Zero-filled memory for a ROM buffer, never freed; buffers of 2 MiB and
// more start at a 2 MiB boundary and, when huge is 1, are placed on huge
// pages where the system has them. Null when memory runs out.
void *geo_rom_alloc(size_t bytes, int huge);

// Reads dir/name into buffer; 1 when exactly size bytes were read. Logs a
// file that cannot be opened or is short.
int geo_read_rom_file(const char *dir, const char *name, void *buffer, size_t size);
