// The JVS I/O board: its memory callbacks and port wiring, the switch bytes
// built from the input words, the analog channels, the reel encoder and the
// output latches. Two board kinds: this game's (reel encoder, analog ports)
// and the light-gun game's (its switch bytes carry the link's signals).
#include "subcpu/io_board.h"

#include <cstdio>
#include <cstdlib>

#include "core/board_hooks.h"
#include "core/cpu_state.h"
#include "core/inp_words.h"
#include "gamedata/game_desc.h"
#include "subcpu/h8_board.h"

// Decodes the I/O processor's 16-bit address space and turns the host's input words into the
// active-low bytes its program reads. Reads try ROM, then RAM, then io_read_ext, where kind()
// selects the switch layout; writes reach RAM, an output latch or the on-chip registers, and
// others are dropped. Switch bytes are computed afresh at each read, while the latches, the sense
// line and the reel position persist between calls. The QP7_ environment variables add logging and
// input scans, and each is read once, on first use.
uint16_t io_adc_channels[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x84FF, 0x85FF, 0x86FF, 0x87FF};
int32_t io_reel_position;
int32_t io_reel_direction = 1;
uint16_t io_reel_word[2];
uint8_t io_out_latch;
uint8_t io_out_latch2;
int32_t io_sense;
uint8_t io_ram[IO_RAM_SIZE];

static int32_t io_kind = -1;  // -1: the descriptor's

void io_board_select_kind(int32_t kind) { io_kind = kind; }
static inline int32_t kind() { return io_kind >= 0 ? io_kind : game_desc.io_board_kind; }

// ---- Switches, read once ------------------------------------------------------

static int64_t env_frame(const char *name) {
    const char *v = std::getenv(name);
    // Unset, empty, negative or non-numeric text gives -1, which means off; trailing text after a
    // number is ignored.
    if (!v || !*v) return -1;
    char *end = nullptr;
    long f = std::strtol(v, &end, 10);
    return end != v && f >= 0 ? f : -1;
}

// -2 means not read yet. env_frame never returns it, so the environment is searched only once.
static int64_t inrscan_from = -2, iopinscan_from = -2;
static int64_t iowatch_addr = -2;
static uint32_t iowatch_changes;
static int32_t swlog_state = -1;  // -1 not read, 0 off, 1 on
static long swlog_from, swlog_to;

static bool io_swlog_window() {
    if (swlog_state < 0) {
        const char *v = std::getenv("QP7_SWLOG");
        swlog_state = v ? 1 : 0;
        // A value that is not two numbers with a colon still turns logging on, for frames 598 to
        // 645 inclusive.
        if (v && std::sscanf(v, "%ld:%ld", &swlog_from, &swlog_to) != 2) swlog_from = 598, swlog_to = 645;
    }
    return swlog_state && (long)board_frame_counter >= swlog_from && (long)board_frame_counter <= swlog_to;
}

// The walk of a pin-scan switch: whether `index` (a port, or a switch byte
// from 0x6000) is the one held low now, and which bit.
static bool scan_bit(int64_t *from, const char *name, int64_t index, uint8_t *v) {
    if (*from == -2) *from = env_frame(name);
    if (*from < 0 || (int64_t)board_frame_counter < *from) return false;
    // Each bit is held for 40 frames and each index for 320. Starting at frame 100, frame 545
    // gives k = 445: index 1, and 445 / 40 = 11, so bit 3.
    uint64_t k = (uint64_t)board_frame_counter - (uint64_t)*from;
    if ((int64_t)(k / 320) != index) return false;
    *v &= (uint8_t)~(1u << ((k / 40) & 7));
    return true;
}

static void swlog(uint32_t a, uint8_t v) {
    if (io_swlog_window()) std::fprintf(stderr, "[SW] %04X = %02X frame %u\n", (unsigned)a, (unsigned)v, board_frame_counter);
}

// ---- Reads --------------------------------------------------------------------

static uint8_t aim_byte(uint32_t a) {
    uint16_t x = inp_aim_offscreen ? 0 : inp_aim_x;
    uint16_t y = inp_aim_offscreen ? 0 : inp_aim_y;
    // The third channel is y plus one, wrapping at 16 bits. With y = 0x00FF, 0x7002 reads 00 and
    // 0x7005 reads 01; off screen it is 1, not 0.
    uint16_t ch[3] = {x, y, (uint16_t)(y + 1)};
    uint32_t k = a - 0x7000;  // 0-2 low bytes, 3-5 high bytes
    return k < 3 ? (uint8_t)ch[k] : (uint8_t)(ch[k - 3] >> 8);
}

static uint8_t fishing_switch(uint32_t a) {
    uint16_t b = inp_buttons;
    switch (a) {
    case 0x6000: {
        // Gathers button bits 3, 6, 7 and 4 into bits 0 to 3. Buttons 0x0048 give 3, returned
        // inverted as 0xFC.
        uint8_t on = (uint8_t)((b >> 3 & 1) | (b >> 6 & 1) << 1 | (b >> 7 & 1) << 2 | (b >> 4 & 1) << 3);
        return (uint8_t)~on;
    }
    case 0x6001: return 0xFF;
    case 0x6002: return (b & 0x0001) ? 0xF7 : 0xFF;
    default: return 0xFC;  // 0x6003: bits 0 and 1 always read 0
    }
}

static uint8_t gun_switch(uint32_t a) {
    uint16_t b = inp_buttons;
    // The hold removes bits 0, 4 and 5 before the pulse sets bit 0, so a pulse still gets through
    // during a hold.
    if (board_hooks.link_start_held && board_hooks.link_start_held()) b &= (uint16_t)~0x31;
    if (board_hooks.link_start_pulse && board_hooks.link_start_pulse()) b |= 1;
    uint8_t on;
    if (a == 0x6000)
        on = (uint8_t)((b & 1) | 0x04 | (b >> 3 & 1) << 4 | (b >> 7 & 1) << 5 | (b >> 6 & 1) << 6 | (b >> 8 & 1) << 7);
    else {
        int32_t cabinet = board_hooks.link_cabinet_id ? board_hooks.link_cabinet_id() : 0;
        // The cabinet number fills bits 2 to 7. Cabinet 1 with no buttons and no descriptor bits
        // gives 0x04, read as 0xFB.
        on = (uint8_t)((b >> 4 & 1) | (b >> 5 & 1) << 1 | (cabinet & 0x3F) << 2 | game_desc.io_switch_bits);
    }
    return (uint8_t)~on;
}

uint8_t io_read_ext(uint32_t a) {
    a &= 0xFFFF;
    uint8_t v;
    if (kind() != 0) {
        if (a >= 0x6000 && a <= 0x6003) {
            v = fishing_switch(a);
            // The scan runs on the finished byte and can only pull a bit low, so real presses
            // still show.
            scan_bit(&inrscan_from, "QP7_INRSCAN", (int64_t)a - 0x6000, &v);
            return v;
        }
        if (a == 0x6006) return (uint8_t)io_reel_word[0];
        if (a == 0x6007) return (uint8_t)io_reel_word[1];
    } else if (a == 0x6000 || a == 0x6001) {
        v = gun_switch(a);
        swlog(a, v);
        return v;
    }
    if (a >= 0x7000 && a <= 0x7005) return aim_byte(a);
    if (a == 0x7007) return 0;
    if (a >= 0xFF80) {
        v = h8_reg_read(&h8_io_periph, a);
        if (kind() != 0 && (a == 0xFFB7 || a == 0xFFBB)) swlog(a, v);
        return v;
    }
    return 0xFF;
}

uint8_t io_read8(void *, uint32_t a) {
    a &= 0xFFFF;
    if (a < H8_IO_ROM_SIZE) return h8_io_rom[a];
    if (a >= IO_RAM_BASE && a < IO_RAM_BASE + IO_RAM_SIZE) return io_ram[a - IO_RAM_BASE];
    return io_read_ext(a);
}

uint16_t io_read16(void *u, uint32_t a) {
    // The high byte is read first, and on-chip registers get two byte reads in that order, which
    // matters where reading has a side effect.
    uint8_t hi = io_read8(u, a);
    return (uint16_t)(hi << 8 | io_read8(u, (a + 1) & 0xFFFF));
}

// ---- Writes -------------------------------------------------------------------

void io_write8(void *, uint32_t a, uint8_t v) {
    a &= 0xFFFF;
    if (a >= IO_RAM_BASE && a < IO_RAM_BASE + IO_RAM_SIZE) {
        uint8_t &cell = io_ram[a - IO_RAM_BASE];
        if (iowatch_addr == -2) {
            const char *w = std::getenv("QP7_IOWATCH");
            char *end = nullptr;
            iowatch_addr = -1;
            if (w && *w) {
                unsigned long x = std::strtoul(w, &end, 16);
                if (end != w) iowatch_addr = (int64_t)(x & 0xFFFF);
            }
        }
        // The comparison needs the old cell, so it comes before the store. Rewriting the same
        // value is not logged, and output stops after 200 changes.
        if ((int64_t)a == iowatch_addr && cell != v && iowatch_changes < 200) {
            iowatch_changes++;
            std::fprintf(stderr, "[IOW] frame %u %04X = %02X (was %02X) pc %04X\n", board_frame_counter, (unsigned)a,
                         (unsigned)v, (unsigned)cell, (unsigned)h8_io_ctx.pc);
        }
        cell = v;
        return;
    }
    if (kind() != 0) {
        if (a == 0x6004) {
            io_out_latch = v;
            return;
        }
    } else if (a == 0x6002) {
        if (h8_outlog_on() && v != io_out_latch)
            std::fprintf(stderr, "[OUT] frame %u: 0x6002 %02X -> %02X\n", board_frame_counter, (unsigned)io_out_latch,
                         (unsigned)v);
        io_out_latch = v;
        return;
    }
    // Both board kinds can reach this latch, but only if the descriptor enables it.
    if (a == 0x6003 && game_desc.output_latch2) {
        io_out_latch2 = v;
        return;
    }
    if (a >= 0xFF80) h8_reg_write(&h8_io_periph, a, v);
}

void io_write16(void *u, uint32_t a, uint16_t v) {
    a &= 0xFFFF;
    if (a >= 0xFF80) {
        // A register word is passed on whole, so the peripheral model sees both bytes as one
        // access.
        h8_reg_write_word(&h8_io_periph, a, v);
        return;
    }
    io_write8(u, a, (uint8_t)(v >> 8));
    io_write8(u, (a + 1) & 0xFFFF, (uint8_t)v);
}

// ---- Ports, A/D, reel, latches ------------------------------------------------

uint8_t io_port_read(void *, int port) {
    uint8_t v = 0xFF;
    // Bit 4 of port 4 always reads low; on port 6 the same bit goes low while button bit 2 or 8 is
    // set.
    if (port == 4) v = 0xEF;
    else if (port == 6) v = (inp_buttons & 0x0104) ? 0xEF : 0xFF;
    scan_bit(&iopinscan_from, "QP7_IOPINSCAN", (int64_t)port - 1, &v);
    return v;
}

void io_port_write(void *, int port, uint8_t value, uint8_t ddr) {
    h8_port_log("io", port, value, ddr);
    if (port == 4) io_sense = value >> 2 & 1;
}

// Drops the low six bits to leave a 10-bit result: 0x8000 becomes 0x200 and 0x84FF becomes 0x213.
uint16_t io_adc_read(void *, int channel) { return (uint16_t)(io_adc_channels[channel & 7] >> 6); }

void io_reel_advance(int32_t speed) {
    // The magnitude in 64 bits: -2147483648 is a large speed like any other.
    int64_t mag = speed < 0 ? -(int64_t)speed : (int64_t)speed;
    int32_t d = io_reel_direction * (int32_t)(mag < 100 ? mag : 100);
    int32_t e = io_reel_position + d;
    // A step that would leave -120 to 120 is taken the other way and the direction flips: from 50,
    // a step of 100 would reach 150, so the reel goes to -50. As steps are capped at 100, the
    // reversed one stays in range.
    if (e < -120 || e > 120) {
        io_reel_direction = -io_reel_direction;
        e = io_reel_position - d;
    }
    io_reel_position = e;
    // Negative positions are stored in two's complement: -50 becomes 0xFFCE, and the program reads
    // CE at 0x6006.
    io_reel_word[0] = (uint16_t)e;
}

uint8_t io_output_latch() { return io_out_latch; }
uint8_t io_output_latch2() { return io_out_latch2; }
