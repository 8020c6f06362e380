// C435 geometry and command processor: the register stores the bus hands
// over, the packet assembler with the chip's slot arithmetic, the direct
// sub-commands, the quad buffer and the capture of drawing requests into
// the display lists (video/display_list.h). Emulation thread only.
#pragma once
#include <cstdint>

#include "video/display_list.h"

// The chip's state. All zero with the process and never reset. The display
// lists, the current list and the unknown-command count are exported on
// their own (display_list.h, c435_stats.h).
struct C435State {
    int16_t c435_matrix_slots[256][9];   // 2.14, row-major 3 x 3
    int32_t c435_vector_slots[256][3];
    int32_t c435_light_vector[3];        // vector slot number 0x8000
    int16_t c435_scratch_matrix[9];      // matrix numbers 256 and up (cleared at each use)
    int32_t c435_scratch_vector[3];      // vector numbers 256 and up (cleared at each use)
    uint16_t c435_reg_attribute;         // render register 0x41
    int16_t c435_reg_tex_u, c435_reg_tex_v;  // 0x42, 0x43
    uint16_t c435_reg_scale;             // 0x44
    uint16_t c435_reg_blend;             // 0x45
    uint16_t c435_reg_light_mult;        // 0x47
    uint16_t c435_reg_light_ambient;     // 0x48
    float c435_clip_table[24];           // sub-command 200
    int32_t c435_clip_group;             // 0..2: the third the next 200 fills
    float c435_clip_logged[24];          // the table as last printed by [CLIP]
    int16_t c435_vp[2];                  // window half-width, half-height
    int16_t c435_off[2];                 // window offset x, y
    uint16_t c435_packet[256];
    int32_t c435_packet_count;
    uint32_t c435_dma_src, c435_dma_len;
    uint16_t c435_fifo[256];
    int32_t c435_fifo_count;
    uint16_t c435_quad_words[28];
    int32_t c435_quad_count;
    int32_t c435_quad_open;
    int32_t c435_quad_seen;
};
extern C435State c435_state;

// Bus handlers. 1 when the store was taken, 0 when the bus must offer it
// elsewhere. Stores to the FIFO and quad ports take the value's low 16 bits.
int c435_reg_write(uint32_t address, int32_t size, uint32_t value);
// The second DMA register pair of the 29-bit map; 1 when handled.
int c435_dma2_write(uint32_t address, uint32_t value);
// The board variant's choices (the descriptor's, made before main; tests switch).
void c435_select_board(int raster_ack_register, int no_quad_buffer);

// One word into the packet assembler; a complete packet runs at once.
void c435_command_word(uint16_t word);
// Feeds the DMA window (c435_dma_src, c435_dma_len) through the bus.
void c435_dma_run();
// A zero-filled entry of the given type appended to the current list and
// stamped with the latched registers, or null when the list is full.
DisplayListEntry *c435_list_alloc_entry(int32_t type);

// Slot arithmetic: out = (m x v) >> 14 with 64-bit products.
void c435_transform_vector(int32_t out[3], const int16_t m[9], const int32_t v[3]);
void c435_transpose_matrix(int16_t m[9]);

// Direct sub-commands: data words of a code (its low byte), -1 when rejected.
int32_t c435_direct_length(uint16_t code);
// Runs one sub-command given its data words (count of them available);
// header is the carrying 0x4Fnn packet's, 0 for the FIFO. A code word whose
// high byte is set, or too few data words, changes nothing.
void c435_direct_command(uint16_t code, const uint16_t *data, int32_t count, uint16_t header);
// A C435 float (exponent word, mantissa word) as an IEEE single.
float c435_float(uint16_t exponent, uint16_t mantissa);
