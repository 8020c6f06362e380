// C435 command processor: registers, packet assembly, slot arithmetic,
// model entries, end-of-list packets, DMA and the display lists.
#include "video/c435.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "video/c435_direct.h"
#include "video/c435_stats.h"

// Turns a stream of 16-bit words into register changes, slot arithmetic and display list entries.
// Words come singly from the command port or in bulk by DMA, and c435_command_word gathers them
// until the length in the header is met, then picks a handler by the top two header bits. Register
// and slot packets only change the shared state; an entry copies what it needs from that state
// when it is appended, so the order of packets decides how it is drawn.
C435State c435_state;
DisplayList c435_lists[2];
int32_t c435_list_current;
uint64_t c435_unknown_commands;

static C435State &S = c435_state;

static int c435_raster_ack;
static int c435_no_quad;

void c435_select_board(int raster_ack_register, int no_quad_buffer) {
    c435_raster_ack = raster_ack_register != 0;
    c435_no_quad = no_quad_buffer != 0;
}
// The comma expression makes the call during static initialisation; the 1 only gives the variable
// a value.
[[maybe_unused]] static const int c435_board_chosen =
    (c435_select_board(game_desc.raster_ack_register, game_desc.no_quad_buffer), 1);

// Switches, read at first use (-1 until then).
static int c435_flushlog = -1;
static int c435_unklog = -1;

// ---- display lists ----

DisplayListEntry *c435_list_alloc_entry(int32_t type) {
    DisplayList &list = c435_lists[c435_list_current & 1];
    if (list.count < 0 || list.count >= DISPLAY_LIST_MAX) return nullptr;
    DisplayListEntry *e = &list.entries[list.count++];
    // Clearing the whole entry lets callers fill in just the fields their type uses; the rest read
    // as zero.
    memset(e, 0, sizeof *e);
    e->type = type;
    e->ap = S.c435_reg_attribute;
    e->light_mult = S.c435_reg_light_mult;
    e->light_ambient = S.c435_reg_light_ambient;
    e->vp[0] = S.c435_vp[0];
    e->vp[1] = S.c435_vp[1];
    e->off[0] = S.c435_off[0];
    e->off[1] = S.c435_off[1];
    e->focal = S.c435_clip_table[23];
    return e;
}

// ---- slot arithmetic ----

void c435_transpose_matrix(int16_t m[9]) {
    // Only the pairs above the diagonal are visited; a full sweep would swap each pair twice and
    // undo itself.
    for (int r = 0; r < 3; r++)
        for (int c = r + 1; c < 3; c++) {
            int16_t t = m[r * 3 + c];
            m[r * 3 + c] = m[c * 3 + r];
            m[c * 3 + r] = t;
        }
}

void c435_transform_vector(int32_t out[3], const int16_t m[9], const int32_t v[3]) {
    // Results are gathered here first, so out may be the same array as v. With 0x4000 as 1.0, a
    // component of 100 gives 1638400, and the shift by 14 brings back 100.
    int32_t r[3];
    for (int i = 0; i < 3; i++) {
        int64_t sum = (int64_t)m[i * 3] * v[0] + (int64_t)m[i * 3 + 1] * v[1] + (int64_t)m[i * 3 + 2] * v[2];
        r[i] = (int32_t)(sum >> 14);
    }
    out[0] = r[0];
    out[1] = r[1];
    out[2] = r[2];
}

// A matrix element from three 2.14 products summed in 32 bits (wrapping)
// and shifted arithmetically.
static inline int16_t mat_element(int32_t a0, int32_t b0, int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
    // Each product of two 16-bit values fits in 32 bits, but three need not: 0x8000 squared is
    // 2^30, and three of them make 0xC0000000. Adding as unsigned keeps that wrap defined.
    uint32_t sum = (uint32_t)(a0 * b0) + (uint32_t)(a1 * b1) + (uint32_t)(a2 * b2);
    return (int16_t)((int32_t)sum >> 14);
}

// The storage a slot number names; numbers out of range name the cleared
// scratch slots, 0x8000 the light vector.
static int16_t *matrix_slot(uint16_t number) {
    if (number < 256) return S.c435_matrix_slots[number];
    // A write to a slot out of range is thereby discarded and a read gives zeros. The pointer is
    // good only until the next such call, so callers copy at once.
    memset(S.c435_scratch_matrix, 0, sizeof S.c435_scratch_matrix);
    return S.c435_scratch_matrix;
}

static int32_t *vector_slot(uint16_t number) {
    if (number < 256) return S.c435_vector_slots[number];
    if (number == 0x8000) return S.c435_light_vector;
    memset(S.c435_scratch_vector, 0, sizeof S.c435_scratch_vector);
    return S.c435_scratch_vector;
}

static inline int32_t pair32(uint16_t hi, uint16_t lo) { return (int32_t)(((uint32_t)hi << 16) | lo); }

// Words 1.. of the packet in progress (the header is word 0).
static inline uint16_t pw(int i) { return S.c435_packet[i & 0xFF]; }

static void slot_operation(uint16_t h) {
    int kind = h & 0xF0, n = h & 0xF;
    static const int kNeed[6] = {4, 4, 12, 9, 10, 7};
    if (kind > 0x50) {
        c435_unknown_commands++;
        return;
    }
    // The low header nibble must match the operation's word count exactly. Operation 0x10, for
    // example, takes 4: destination, matrix, added vector and source vector. A mismatch is dropped
    // without being counted as unknown.
    if (n != kNeed[kind >> 4]) return;

    int16_t m[9];
    if (kind <= 0x30) {
        // Working on a copy keeps the transpose from altering the stored slot and lets the
        // destination be the same slot as a source.
        memcpy(m, matrix_slot(pw(2)), sizeof m);
        if (h & 0x400) c435_transpose_matrix(m);
    }
    switch (kind) {
    case 0x00:
    case 0x20: {
        int16_t a[9];
        if (kind == 0x20) {
            for (int i = 0; i < 9; i++) a[i] = (int16_t)pw(4 + i);
        } else if (h & 0x100) {
            // The identity makes the product M transposed. With header bit 0x400 also set, M was
            // already transposed above, so the two cancel and the result is a plain copy of the
            // slot.
            static const int16_t kIdentity[9] = {0x4000, 0, 0, 0, 0x4000, 0, 0, 0, 0x4000};
            memcpy(a, kIdentity, sizeof a);
        } else {
            memcpy(a, matrix_slot(pw(4)), sizeof a);
        }
        int16_t out[9];
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                const int16_t *ar = &a[r * 3];
                if (kind == 0x00)  // A x M^T
                    out[r * 3 + c] = mat_element(ar[0], m[c * 3], ar[1], m[c * 3 + 1], ar[2], m[c * 3 + 2]);
                else  // A x M
                    out[r * 3 + c] = mat_element(ar[0], m[c], ar[1], m[3 + c], ar[2], m[6 + c]);
            }
        memcpy(matrix_slot(pw(1)), out, sizeof out);
        break;
    }
    case 0x10:
    case 0x30: {
        int32_t v[3];
        if (kind == 0x10) {
            memcpy(v, vector_slot(pw(4)), sizeof v);
        } else {
            for (int i = 0; i < 3; i++) v[i] = pair32(pw(4 + 2 * i), pw(5 + 2 * i));
        }
        int32_t out[3];
        c435_transform_vector(out, m, v);
        // Vector number 0xFFFF means nothing is added. Otherwise header bit 0x1000 selects
        // subtraction, and the unsigned arithmetic lets the result wrap.
        if (pw(3) != 0xFFFF) {
            const int32_t *add = vector_slot(pw(3));
            for (int i = 0; i < 3; i++)
                out[i] = (int32_t)((h & 0x1000) ? (uint32_t)out[i] - (uint32_t)add[i]
                                                : (uint32_t)out[i] + (uint32_t)add[i]);
        }
        memcpy(vector_slot(pw(1)), out, sizeof out);
        break;
    }
    case 0x40: {
        int16_t out[9];
        for (int i = 0; i < 9; i++) out[i] = (int16_t)pw(2 + i);
        memcpy(matrix_slot(pw(1)), out, sizeof out);
        break;
    }
    case 0x50: {
        int32_t out[3];
        for (int i = 0; i < 3; i++) {
            uint32_t raw = (uint32_t)pair32(pw(2 + 2 * i), pw(3 + 2 * i)) & 0xFFFFFF;
            // Sign extension from 24 bits: 0xFFFFFF becomes 0x7FFFFF after the exclusive or, and
            // -1 after the subtraction. The top byte of the first word is ignored.
            out[i] = (int32_t)(raw ^ 0x800000) - 0x800000;
        }
        memcpy(vector_slot(pw(1)), out, sizeof out);
        break;
    }
    }
}

// ---- register writes ----

static void register_write(uint16_t h) {
    int count = h & 0xFF;  // data words of the packet
    // Without a data word, pw(1) would still hold a word of an earlier packet, so zero is used
    // instead.
    uint16_t w1 = count ? pw(1) : 0;
    switch (h & 0x3F00) {
    case 0x0000:
    case 0x0600:
        if (c435_unklog < 0) c435_unklog = getenv("QP7_UNKLOG") != nullptr;
        if (c435_unklog) fprintf(stderr, "[UNK4] f%u %04X %04X\n", board_frame_counter, h, w1);
        return;
    case 0x0F00:
        // The first data word is the sub-command code and the rest must match its length exactly;
        // a rejected code gives -1, which no count matches. Header 0x4F38 carries 56 words, 55
        // after the code, and is let through because the length table gives 43 for code 0.
        if (count && (count - 1 == c435_direct_length(w1) || h == 0x4F38))
            c435_direct_command(w1, &S.c435_packet[2], count - 1, h);
        return;
    case 0x0100: case 0x0200: case 0x0300: case 0x0400:
    case 0x0500: case 0x0700: case 0x0800:
        break;
    default:
        c435_unknown_commands++;
        return;
    }
    if (!count) return;  // no data word: the register keeps its value
    switch (h & 0x3F00) {
    case 0x0100: S.c435_reg_attribute = w1; break;
    case 0x0200: S.c435_reg_tex_u = (int16_t)w1; break;
    case 0x0300: S.c435_reg_tex_v = (int16_t)w1; break;
    // A scale packet with more than one data word leaves the register unchanged.
    case 0x0400: if (count == 1) S.c435_reg_scale = w1; break;
    case 0x0500: S.c435_reg_blend = w1; break;
    case 0x0700: S.c435_reg_light_mult = w1; break;
    case 0x0800: S.c435_reg_light_ambient = w1; break;
    }
}

// ---- model entries and end of list ----

static void model_entry(uint16_t h) {
    int n = h & 0xF;
    if (n < 3) {  // no room for a model, matrix and vector
        c435_unknown_commands++;
        return;
    }
    uint16_t model = pw(1);
    // Model number 0 draws nothing and raises pin 3 instead.
    if (model == 0) {
        cpu_irq_set_pin(3, 1);
        return;
    }
    DisplayListEntry *e = c435_list_alloc_entry(1);
    if (!e) return;
    e->model = model;
    // Four words are model, second model, matrix and vector; with three, the second model is
    // absent.
    e->model2 = n == 4 ? pw(2) : 0;
    e->scale = (h & 0x80) ? (float)S.c435_reg_scale * (1.0f / 16384.0f) : 1.0f;
    e->transposed = (h >> 6) & 1;
    e->mirror = (h >> 13) & 1;
    e->blend = S.c435_reg_blend;
    // Without this bit the texture offsets stay at the zero the allocation left.
    if (h & 0x200) {
        e->tex_u = S.c435_reg_tex_u;
        e->tex_v = S.c435_reg_tex_v;
    }
    // The matrix and vector numbers are the last two words whatever the length: words 2 and 3 for
    // n = 3, words 3 and 4 for n = 4. The contents are copied, so later slot writes do not disturb
    // the entry.
    memcpy(e->m, matrix_slot(pw(n - 1)), sizeof e->m);
    memcpy(e->v, vector_slot(pw(n)), sizeof e->v);
    memcpy(e->light, S.c435_light_vector, sizeof e->light);
}

static void end_of_list(uint16_t h) {
    // Only a header with a zero low nibble touches pin 6: 0xC000 lowers it and 0xE000 raises it.
    if ((h & 0xF) == 0) cpu_irq_set_pin(6, (h >> 13) & 1);
    if (c435_flushlog < 0) c435_flushlog = getenv("QP7_FLUSHLOG") != nullptr;
    if (c435_flushlog)
        fprintf(stderr, "[FLUSH] frame %u h %04X list %d\n", board_frame_counter, h,
                c435_lists[c435_list_current & 1].count);
}

// ---- packet assembly ----

void c435_command_word(uint16_t word) {
    S.c435_packet[S.c435_packet_count & 0xFF] = word;
    S.c435_packet_count++;
    uint16_t h = S.c435_packet[0];
    // Bit 14 selects an 8-bit length over a 4-bit one: 0x4101 needs 2 words in all, 0x8003 needs
    // 4. The longest packet is 256 words, which just fills the buffer.
    int32_t need = 1 + ((h & 0x4000) ? (h & 0xFF) : (h & 0xF));
    if (S.c435_packet_count < need) return;
    switch (h & 0xC000) {
    case 0x0000: slot_operation(h); break;
    case 0x4000: register_write(h); break;
    case 0x8000: model_entry(h); break;
    default: end_of_list(h); break;
    }
    S.c435_packet_count = 0;
}

// ---- DMA ----

void c435_dma_run() {
    uint32_t len = S.c435_dma_len, src = S.c435_dma_src & 0x1FFFFFFF;
    // The length is in bytes, so a length of 5 still reads three words. The cap of 0x1000000 bytes
    // bounds the loop whatever the register holds. A packet may continue from one transfer into
    // the next, since the assembler's count is kept.
    for (uint32_t i = 0; i < len && i < 0x1000000; i += 2) c435_command_word((uint16_t)board_read(src + i, 2));
}

// ---- registers ----

int c435_reg_write(uint32_t address, int32_t size, uint32_t value) {
    switch (address) {
    case 0x0100001C: S.c435_dma_src = value; return 1;
    case 0x01000020: S.c435_dma_len = value; return 1;
    case 0x01000024:
        if (value & 1) c435_dma_run();
        return 1;
    case 0x0100005C:
        if (!c435_raster_ack) return 0;
        cpu_irq_set_pin(1, 0);
        return 1;
    // Drops a partly gathered packet, so the next word is taken as a header.
    case 0x01000060: S.c435_packet_count = 0; return 1;
    case 0x02000000:
        if (size != 2) return 0;
        c435_command_word((uint16_t)value);
        return 1;
    case 0x0C800010: S.c435_fifo_count = 0; return 1;
    case 0x0C800016: c435_fifo_push((uint16_t)value); return 1;
    case 0x0CC00000:
        if (c435_no_quad) return 1;
        // Logged before the open test, so words sent while the buffer is closed show up too.
        c435_quad_data_log((uint16_t)value);
        if (S.c435_quad_open) c435_quad_data((uint16_t)value);
        return 1;
    case 0x0CC00002:
        if (!c435_no_quad) c435_quad_control(value);
        return 1;
    case 0x0D00000C: c435_quad_word((uint16_t)value); return 1;
    default: return 0;
    }
}

int c435_dma2_write(uint32_t address, uint32_t value) {
    if (address == 0x10400000) {
        S.c435_dma_src = value;
        return 1;
    }
    if (address != 0x1040000C) return 0;
    S.c435_dma_len = value;
    // Storing the length starts the transfer, so the source must be written first. Both register
    // pairs share the same source and length, but only this one raises pin 5 afterwards.
    c435_dma_run();
    cpu_irq_set_pin(5, 1);
    return 1;
}
