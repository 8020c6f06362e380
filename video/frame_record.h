// The per-vblank frame record handed between the emulation thread and the
// render worker, and the screen polygons and colour state built into it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/display_list.h"

enum { GEO_MAX_POLYGONS = 30000, GEO_MAX_VERTS = 8 };

// One screen polygon. Before projection a vertex is camera x, y, z, texture
// u, v (texels) and shade (0-255, 64 = full); after it, screen x, screen y,
// 1/z, u/z, v/z and shade/z.
struct PolygonRecord {
    float verts[GEO_MAX_VERTS][6];
    int32_t vertex_count;  // 3 to 8 for a drawn polygon
    uint32_t zkey;         // bits 0-20 depth, 21 and up priority; larger draws earlier
    int32_t creation;      // the polygon's index in the frame's polygons
    int32_t stencil;       // 1: drawn only where the stencil map allows
    int32_t cmode;         // colour mode 0-7
    int32_t tbase;         // texture base, added to v before the tile lookup
    int32_t color;         // palette number x 256
    int32_t blend;         // 1: half-translucent
    int32_t poc;           // 2D-layer priority value of its pixels
    int32_t alpha;         // 1: takes part in the C404 alpha blend
    int32_t vp[2];         // window half-width and half-height
    int32_t off[2];        // window offset x and y
    int32_t entry;         // index of the source entry in the frame's entries
    int32_t model;         // model number of a type-1 entry, -1 otherwise
    int32_t fog_on;        // 1: fog applies
};
static_assert(sizeof(PolygonRecord) == 260, "PolygonRecord is 260 bytes");
static_assert(offsetof(PolygonRecord, vertex_count) == 192, "vertices come first");

// The frame's colour state derived from the C404 registers.
struct C404ColourState {
    int32_t bal_r, bal_g, bal_b;      // colour balance multipliers (/256)
    int32_t alpha_color;              // palette number exempt from the alpha blend
    int32_t alpha_pen;                // texel value that is always alpha-blended
    int32_t alpha;                    // alpha amount, 0 = off
    int32_t fade_r, fade_g, fade_b;   // fade colour
    int32_t fade_amount;              // 0-255
    int32_t fade_flags;               // bit 0 background and polygons, bit 1 2D layer
    int32_t c404_flags;               // bit 0 3D layer shown, bit 2 2D layer shown
    int32_t background;               // 0x00RRGGBB, faded
    int32_t fog_table_used;           // the frame's fog table has a non-zero byte
    int32_t fog_r, fog_g, fog_b;      // fog colour
};
static_assert(sizeof(C404ColourState) == 68, "C404ColourState is 17 words");

// One zero-filled allocation each. The fields from c404_regs through
// fog_enabled are the snapshot the emulation thread fills; everything from
// colour on is built by the render worker.
struct FrameRecord {
    uint8_t c404_regs[64];               // board byte order
    uint8_t gamma[3][256];               // red, green, blue output tables
    uint32_t palette[32768];             // 0x00RRGGBB
    uint8_t layer_ram[128 * 1024];       // 2D text and tile RAM
    int16_t line_scroll[1024];           // per-line X scroll ring
    uint16_t line_scroll_start;          // scroll Y
    uint16_t stencil[128 * 1024];        // stencil memory, host-order words
    int32_t entry_count;
    DisplayListEntry entries[DISPLAY_LIST_MAX];
    uint16_t fog_thresholds[256];
    int32_t fog_enabled;
    C404ColourState colour;
    PolygonRecord polygons[GEO_MAX_POLYGONS];
    int32_t polygon_count;
    int32_t draw_order[GEO_MAX_POLYGONS];   // polygon indexes in drawing order
    uint16_t layer_pixels[640 * 480];       // rendered 2D layer, bit 15 = covered
    uint8_t fog_table[8192];
    uint16_t band[480];                     // per-row band colours
};
// Bytes an in-between record copies from the newer frame.
constexpr size_t FRAME_RECORD_SNAPSHOT_BYTES = offsetof(FrameRecord, colour);
static_assert(FRAME_RECORD_SNAPSHOT_BYTES == 3127692, "the snapshot part ends before colour");
static_assert(offsetof(FrameRecord, fog_enabled) + sizeof(int32_t) == FRAME_RECORD_SNAPSHOT_BYTES,
              "fog_enabled is the last snapshot field");
static_assert(sizeof(FrameRecord) == 11671316, "FrameRecord is 11,671,316 bytes");
