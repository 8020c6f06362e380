// C435 direct sub-commands (immediate polygons, window offset, clip table,
// pin 3), their FIFO, and the quad buffer with its two feeds.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "video/c435.h"
#include "video/c435_direct.h"

// Runs the direct sub-commands, which arrive in command packets or through the FIFO, and gathers
// quad words into groups of 28. Polygons and quads become display list entries at once, while the
// window offset and clip table change shared state that later entries are stamped with. The quad
// buffer's two feeds share one count and one word array, so a group begun on one can be finished
// on the other.
static C435State &S = c435_state;

// Switches, read at first use (-1 until then).
static int c435_cliplog = -1;
static int c435_directlog = -1;

static int directlog_on() {
    if (c435_directlog < 0) c435_directlog = getenv("QP7_DIRECTLOG") != nullptr;
    return c435_directlog;
}

int32_t c435_direct_length(uint16_t code) {
    switch (code & 0xFF) {
    // The polygon lengths follow from the layout read by immediate_polygon: 7 leading words plus
    // 12 for each of 3 corners make 43. Code 2 has 5 leading words and 4 corners, 53; code 10 has
    // 7 and 4 corners of 10 words, 47.
    case 0: return 43;
    case 1: return 1;
    case 2: return 53;
    case 9: return 19;
    case 10: return 47;
    case 66: return 41;
    case 70: return 13;
    case 192: return 33;
    case 198: return 13;
    case 200: return 17;
    default: return -1;
    }
}

float c435_float(uint16_t exponent, uint16_t mantissa) {
    // Zero has no set bit to shift up, so the loop below would never end.
    if (mantissa == 0) return 0.0f;
    uint32_t mag = (mantissa & 0x8000) ? 0x10000u - mantissa : mantissa;  // 0x8000 stays 0x8000
    uint32_t s = 0;
    while (!(mag & 0x8000)) {
        mag <<= 1;
        s++;
    }
    // For exponent 32 and mantissa 0x4000, one shift normalises the mantissa, the field is 32 + 96
    // - 1 = 127, and the result is 1.0. The mask makes the field wrap at 256 rather than spill
    // into the sign.
    uint32_t field = (exponent + 96u - s) & 0xFF;
    uint32_t bits = ((uint32_t)(mantissa & 0x8000) << 16) | (field << 23) | ((mag & 0x7FFF) << 8);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// A window size in pixels: limited to 0..32767 before conversion, NaN 0.
static int16_t window_pixels(float f) {
    // The negated test is what catches NaN, since a comparison with it is false.
    if (!(f > 0.0f)) return 0;
    if (f >= 32767.0f) return 32767;
    return (int16_t)f;
}

static inline uint32_t pair(const uint16_t *d, int i) { return ((uint32_t)d[i] << 16) | d[i + 1]; }

static void immediate_polygon(uint16_t code, const uint16_t *d, uint16_t header) {
    int verts = code == 0 ? (header == 0x4F38 ? 4 : 3) : 4;
    DisplayListEntry *e = c435_list_alloc_entry(2);
    if (!e) return;
    e->imm_word0 = d[0];
    e->imm_flags = pair(d, 1);
    e->imm_colour = pair(d, 3);
    int at;
    if (code == 2) {
        e->imm_depth = 0;
        at = 5;
    } else {
        e->imm_depth = pair(d, 5);
        at = 7;
    }
    // The data holds the shades of all corners, then all texture pairs, then all positions, with
    // at running on through the three loops. Code 10 carries no shades, so those stay zero.
    if (code != 10)
        for (int k = 0; k < verts; k++, at += 2) e->imm_shade[k] = (int32_t)pair(d, at);
    for (int k = 0; k < verts; k++, at += 4) {
        e->imm_u[k] = (int32_t)pair(d, at);
        e->imm_v[k] = (int32_t)pair(d, at + 2);
    }
    for (int k = 0; k < verts; k++, at += 6) {
        e->imm_x[k] = (int32_t)pair(d, at);
        e->imm_y[k] = (int32_t)pair(d, at + 2);
        e->imm_z[k] = (int32_t)pair(d, at + 4);
    }
    e->imm_count = verts;
}

static void window_offset(const uint16_t *d) {
    // Two signed 12-bit values share 24 bits, y above x. Words 0x0000 and 0x5FFE give x = 0xFFE,
    // which is -2, and y = 5, which is stored as -5.
    uint32_t bits = ((uint32_t)(d[7] & 0xFF) << 16) | d[8];
    int32_t x = (int32_t)((bits & 0xFFF) ^ 0x800) - 0x800;
    int32_t y = (int32_t)(((bits >> 12) & 0xFFF) ^ 0x800) - 0x800;
    S.c435_off[0] = (int16_t)x;
    S.c435_off[1] = (int16_t)-y;
}

static void clip_log() {
    if (!memcmp(S.c435_clip_table, S.c435_clip_logged, sizeof S.c435_clip_logged)) return;
    memcpy(S.c435_clip_logged, S.c435_clip_table, sizeof S.c435_clip_logged);
    char line[24 * 20 + 64];
    int len = snprintf(line, sizeof line, "[CLIP] f%u", board_frame_counter);
    // snprintf returns the length it wanted, which may exceed the space; testing len each time
    // keeps the remaining size from going below zero.
    for (int i = 0; i < 24 && len > 0 && len < (int)sizeof line; i++)
        len += snprintf(line + len, sizeof line - (size_t)len, "%s%g", i % 8 ? " " : " | ",
                        (double)S.c435_clip_table[i]);
    fprintf(stderr, "%s\n", line);
}

static void clip_group(const uint16_t *d) {
    int g = S.c435_clip_group;
    if (g < 0 || g > 2) g = 0;
    for (int i = 0; i < 8; i++) S.c435_clip_table[8 * g + i] = c435_float(d[1 + 2 * i], d[2 + 2 * i]);
    S.c435_clip_group = (g + 1) % 3;
    // The table arrives as three commands of eight values, and the window size is derived only
    // once the third has landed.
    if (S.c435_clip_group != 0) return;
    if (c435_cliplog < 0) c435_cliplog = getenv("QP7_CLIPLOG") != nullptr;
    if (c435_cliplog) clip_log();
    float e2 = std::fabs(S.c435_clip_table[2]), e10 = std::fabs(S.c435_clip_table[10]);
    float e23 = std::fabs(S.c435_clip_table[23]);
    // A zero here would be a divisor below, so the previous window size is kept.
    if (S.c435_clip_table[10] == 0.0f) return;
    // The half-height comes first because the half-width is scaled from it. With elements 23, 10
    // and 2 at 320, 0.75 and 1, the height is 240 and the width 240 / 0.75 = 320.
    S.c435_vp[1] = window_pixels(std::trunc(e23 * e10 + 0.5f));
    S.c435_vp[0] = window_pixels(std::trunc((float)S.c435_vp[1] * e2 / e10 + 0.5f));
}

void c435_direct_command(uint16_t code, const uint16_t *data, int32_t count, uint16_t header) {
    int32_t need = c435_direct_length(code);
    // Under this header code 0 has four corners: 7 + 4 * 12 = 55 words.
    if (code == 0 && header == 0x4F38) need = 55;
    if (need < 0 || code > 0xFF || count < need) return;
    switch (code) {
    case 0:
    case 2:
    case 10: immediate_polygon(code, data, header); break;
    case 1: cpu_irq_set_pin(3, data[0] & 1); break;
    case 70: window_offset(data); break;
    case 200: clip_group(data); break;
    default: break;  // 9, 66, 192, 198: accepted, no effect
    }
}

// ---- FIFO ----

void c435_fifo_push(uint16_t word) {
    S.c435_fifo[S.c435_fifo_count & 0xFF] = word;
    S.c435_fifo_count++;
    int32_t len = c435_direct_length(S.c435_fifo[0]);
    // An unknown code is dropped alone, and the next word is read as a new code.
    if (len < 0 || S.c435_fifo_count > len + 1) {  // rejected code (or a count set from outside)
        S.c435_fifo_count = 0;
        return;
    }
    if (S.c435_fifo_count < len + 1) return;
    // The header is 0 here, so code 0 from the FIFO has three corners.
    c435_direct_command(S.c435_fifo[0], &S.c435_fifo[1], len, 0);
    S.c435_fifo_count = 0;
}

// ---- quad buffer ----

static void quad_make() {
    DisplayListEntry *e = c435_list_alloc_entry(3);
    if (!e) return;
    // Replaces the window values stamped at allocation, so quads do not depend on the clip table
    // or window offset.
    e->vp[0] = 320;
    e->vp[1] = 240;
    e->off[0] = 0;
    e->off[1] = 0;
    e->focal = 320.0f;
    memcpy(e->quad_words, S.c435_quad_words, sizeof e->quad_words);
}

static void quad_reset() {
    S.c435_quad_count = 0;
    S.c435_quad_seen = 0;
}

void c435_quad_data_log(uint16_t word) {
    if (directlog_on())
        fprintf(stderr, "[DIRECT] frame %u BUF %04X open %d\n", board_frame_counter, word, S.c435_quad_open);
}

void c435_quad_data(uint16_t word) {
    int32_t count = S.c435_quad_count;
    if (count <= 0 || count > 28) {  // the first word after a reset only starts the group
        S.c435_quad_count = 1;
        return;
    }
    // On this feed the count runs one ahead of the words stored: at 1 the word goes to place 0, at
    // 28 to place 27, which completes the group.
    S.c435_quad_words[count - 1] = word;
    S.c435_quad_count = count + 1;
    S.c435_quad_seen = 1;
    if (count == 28) {
        quad_make();
        quad_reset();
    }
}

void c435_quad_control(uint32_t value) {
    // Opening and closing both discard a partly gathered group.
    S.c435_quad_count = 0;
    S.c435_quad_seen = 0;
    S.c435_quad_open = value != 0;
}

void c435_quad_word(uint16_t word) {
    if (directlog_on()) fprintf(stderr, "[DIRECT] frame %u CTL %04X\n", board_frame_counter, word);
    int32_t count = S.c435_quad_count;
    if (count < 0) count = 0;
    // After 27 words from the data port (count 28) the last place is free:
    // the word goes there and completes the group.
    S.c435_quad_words[count < 28 ? count : 27] = word;
    S.c435_quad_count = count + 1;
    // Only a nonzero word marks the group as seen, so 28 zeros sent through this port make no
    // quad.
    if (word) S.c435_quad_seen = 1;
    if (S.c435_quad_count < 28) return;
    // A set top bit in the first word also suppresses the quad; the group is reset either way.
    if (S.c435_quad_seen && !(S.c435_quad_words[0] & 0x8000)) quad_make();
    quad_reset();
}
