// One captured drawing request of the C435 and the two display lists.
#pragma once
#include <cstddef>
#include <cstdint>

// Zero-filled before use; the common group first, then the type-2 (immediate
// polygon) and type-3 (quad) payloads, which do not overlap.
struct DisplayListEntry {
    int32_t type;            // 1 model, 2 immediate polygon, 3 quad
    uint16_t ap;             // attribute; low three bits are the priority
    uint16_t blend;          // weight of model2, 2.14 (type 1)
    uint16_t light_mult;
    uint16_t light_ambient;
    int16_t tex_u, tex_v;    // texture offsets (type 1, when the header asks)
    int16_t vp[2];           // window half-width, half-height
    int16_t off[2];          // window offset
    float focal;             // focal length
    uint16_t model;          // point-ROM model (type 1)
    uint16_t model2;         // second model, 0 for none (type 1)
    float scale;             // uniform model scale (type 1)
    int32_t transposed;      // 1: matrix used transposed (type 1)
    int32_t mirror;          // 1: mirrored in x (type 1)
    int16_t m[9];            // model matrix, 2.14 (type 1)
    int32_t v[3];            // model translation (type 1)
    int32_t light[3];        // light vector at creation (type 1)
    uint16_t imm_word0;      // type 2: first data word; bits 8-11 vertex count
    int32_t imm_count;       // type 2: vertex count as received (3 or 4)
    uint32_t imm_flags;      // type 2: bit 10 half-translucent, bit 11 stencil
    uint32_t imm_colour;     // type 2: bits 8-14 palette, bit 15 no fog
    uint32_t imm_depth;      // type 2: depth word
    int32_t imm_shade[4];
    int32_t imm_u[4], imm_v[4];
    int32_t imm_x[4], imm_y[4], imm_z[4];  // camera space, 14 fractional bits
    uint16_t quad_words[28]; // type 3: the quad buffer contents
};
static_assert(sizeof(DisplayListEntry) == 260, "DisplayListEntry is 260 bytes");
static_assert(offsetof(DisplayListEntry, imm_word0) == 88, "type-2 payload follows the common group");
static_assert(offsetof(DisplayListEntry, quad_words) == 204, "type-3 payload follows the type-2 payload");

enum { DISPLAY_LIST_MAX = 10000 };

struct DisplayList {
    int32_t count;
    DisplayListEntry entries[DISPLAY_LIST_MAX];
};
static_assert(sizeof(DisplayList) == 2600004, "a display list is 2,600,004 bytes");

extern DisplayList c435_lists[2];   // filled by the C435, handed off at vblank
extern int32_t c435_list_current;   // 0 or 1: the list receiving new entries
