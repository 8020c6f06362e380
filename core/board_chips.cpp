// Board control block (lamp latch, DIP word, two serial registers), the
// C417 with its RAM, the two memory chips at 0x0C000000 and 0x0C400000,
// two fixed-value addresses and the hand-over of the C422 registers.
#include "core/board_chips.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "core/c422.h"

// ---- control block ----

uint8_t board_lamp_latch;
// Shift registers read through bit 11, with ones entering at the bottom. From the initial 0,
// twelve reads give 0 and the thirteenth gives 0xFFFF; a write fills all twelve bits at once.
static uint16_t ctl_serial[2];

// ---- C417 ----

static uint16_t c417_address;
static int32_t c417_test;
static uint16_t c417_ram[65536];

// ---- chip at 0x0C000000 ----

static uint16_t chip0c_latch;
static uint16_t chip0c_ctl;
static uint16_t chip0c_toggle;
// Word address of the data port, set in two halves and advanced by data writes.
static uint32_t chip0c_address;
static uint16_t chip0c_mem_a[0x100000];
static uint16_t chip0c_mem_b[0x100000];
static uint16_t chip0c_mem_c[0x20000];
static uint16_t chip0c_pcz[512];

// ---- chip at 0x0C400000 ----

static uint32_t chip0c4_address;
static uint16_t chip0c4_m0[0x40000];
static uint16_t chip0c4_m1[0x40000];
static uint16_t chip0c4_m2[0x8000];

// Read on the first change of a PCZ word, not at start-up.
static int chips_pczlog = -1;  // QP7_PCZLOG, -1 until read

// ---- control block ----

int board_ctl_read(uint32_t address, int32_t size, uint32_t *result) {
    if (size != 2) return 0;
    // The DIP word carries one live bit: 0x0400 is set while interrupt pin 1 is set, whatever the
    // switches say.
    switch (address) {
    case 0x0D000002:
        *result = (uint32_t)board_dsw | (cpu_irq_pin_state(1) ? 0x0400u : 0u);
        return 1;
    case 0x0D000004:
    case 0x0D000006: {
        uint16_t &s = ctl_serial[(address - 0x0D000004) >> 1];
        *result = (s & 0x0800) ? 0xFFFFu : 0u;
        s = (uint16_t)(s * 2 + 1);
        return 1;
    }
    default:
        return 0;
    }
}

int board_ctl_write(uint32_t address, int32_t size, uint32_t value) {
    // Taken at any access size; the low byte of the value is what counts, so a 16-bit store of
    // 0x1280 latches 0x80.
    if (address == 0x0D000000) {
        board_lamp_latch = (uint8_t)(value & 0xFF);
        return 1;
    }
    if (size == 2 && (address == 0x0D000004 || address == 0x0D000006)) {
        // The written value is ignored; the store only reloads the register.
        ctl_serial[(address - 0x0D000004) >> 1] = 0x0FFF;
        return 1;
    }
    return 0;
}

// ---- memory chips: data-port address spaces ----

// The word the 0x0C000000 chip's address register names, or null.
static uint16_t *chip0c_word(uint32_t v) {
    // The address space is four memories end to end: A, B, C from 0x200000, then the 512 PCZ words
    // from 0x220000. Address 0x200010 is word 0x10 of memory C. Callers must handle null above
    // 0x2201FF.
    if (v < 0x100000) return &chip0c_mem_a[v];
    if (v < 0x200000) return &chip0c_mem_b[v & 0xFFFFF];
    if (v < 0x220000) return &chip0c_mem_c[v & 0x1FFFF];
    if (v <= 0x2201FF) return &chip0c_pcz[v & 0x1FF];
    return nullptr;
}

// Bits 18 and 19 choose the memory and higher bits are ignored. Address 0x45678 gives word 0x5678
// of chip0c4_m1; 0x80000 to 0x87FFF is chip0c4_m2, and the rest up to 0xFFFFF is null.
static uint16_t *chip0c4_word(uint32_t v) {
    if ((v & 0xC0000) == 0) return &chip0c4_m0[v & 0x3FFFF];
    if (!(v & 0x80000)) return &chip0c4_m1[v & 0x3FFFF];
    if ((v & 0xFFFFF) <= 0x87FFF) return &chip0c4_m2[v & 0x7FFF];
    return nullptr;
}

static void chip0c_data_write(uint16_t value) {
    uint16_t *w = chip0c_word(chip0c_address);
    if (w) {
        // Only a change to a PCZ word is logged, so a game rewriting the same table stays quiet.
        // The old value must be printed before it is overwritten below.
        if (w >= chip0c_pcz && w < chip0c_pcz + 512 && *w != value) {
            if (chips_pczlog < 0) chips_pczlog = getenv("QP7_PCZLOG") != nullptr;
            if (chips_pczlog)
                fprintf(stderr, "[PCZ] frame %u pc %08X: [%03X] %04X -> %04X\n", board_frame_counter,
                        cpu_pc, (unsigned)(w - chip0c_pcz), *w, value);
        }
        *w = value;
    }
    // The address advances even when it names no memory, so a block written through the port keeps
    // its spacing. It also carries from one memory into the next: 0x0FFFFF is followed by
    // 0x100000, the first word of B.
    chip0c_address++;
}

// ---- chip registers ----

int board_chip_read(uint32_t address, int32_t size, uint32_t *result) {
    // This is the one register that needs a 32-bit read; the size test below rejects everything
    // but 16 bits for the others.
    if (address == 0x01000028) {
        if (size != 4) return 0;
        *result = 1;
        return 1;
    }
    if (size != 2) return 0;
    uint32_t v;
    switch (address) {
    case 0x0E800000: v = 3; break;
    // C417
    case 0x02000000: v = game_desc.c417_status | (c417_test ? 0x8000u : 0u); break;
    case 0x02000002: v = c417_address; break;
    // Reading ends the test state that a write to the same address starts; bit 15 of the status
    // word at 0x02000000 shows it.
    case 0x02000006: v = 0; c417_test = 0; break;
    // The 16-bit address cannot pass the end of the 65,536 words. Neither reading nor writing the
    // data moves it.
    case 0x02000008: v = c417_ram[c417_address]; break;
    // chip at 0x0C000000
    case 0x0C000006: v = 2; break;
    case 0x0C000010: v = chip0c_address & 0xFFFF; break;
    case 0x0C000012: v = chip0c_address >> 16; break;
    case 0x0C000014: {
        // Reads leave the address where it is, unlike writes, and give 0xFFFF where no memory
        // answers.
        const uint16_t *w = chip0c_word(chip0c_address);
        v = w ? *w : 0xFFFF;
        break;
    }
    // Successive reads alternate 1, 0, 1, starting with 1.
    case 0x0C000018: chip0c_toggle ^= 1; v = chip0c_toggle; break;
    // chip at 0x0C400000
    case 0x0C400000: {
        const uint16_t *w = chip0c4_word(chip0c4_address);
        v = w ? *w : 0xFFFF;
        break;
    }
    case 0x0C400004: v = chip0c4_address >> 16; break;
    case 0x0C400006: v = chip0c4_address & 0xFFFF; break;
    default:
        // Eight 16-bit registers: byte address 0x0640000A is register 5.
        if (address >= 0x06400000 && address <= 0x0640000F) {
            c422_read((int)((address - 0x06400000) >> 1), result);
            return 1;
        }
        return 0;
    }
    *result = v;
    return 1;
}

int board_chip_write(uint32_t address, int32_t size, uint32_t value) {
    if (size != 2) return 0;
    uint16_t w = (uint16_t)value;
    switch (address) {
    // C417
    case 0x02000002: c417_address = w; return 1;
    case 0x02000004: return 1;
    case 0x02000006: c417_test = 1; return 1;
    case 0x02000008: c417_ram[c417_address] = w; return 1;
    // A store of any value lowers interrupt pin 3.
    case 0x0200000E: cpu_irq_set_pin(3, 0); return 1;
    // chip at 0x0C000000
    case 0x0C000000: chip0c_latch = w; return 1;
    case 0x0C000004: chip0c_ctl = w; return 1;
    // Each half is replaced on its own, so the two can be written in either order. High 0x0022 and
    // low 0x0000 select the first PCZ word.
    case 0x0C000010: chip0c_address = (chip0c_address & 0xFFFF0000u) | w; return 1;
    case 0x0C000012: chip0c_address = (chip0c_address & 0x0000FFFFu) | (uint32_t)w << 16; return 1;
    case 0x0C000014: chip0c_data_write(w); return 1;
    // chip at 0x0C400000
    case 0x0C400000: {
        uint16_t *p = chip0c4_word(chip0c4_address);
        if (p) *p = w;
        else chip0c4_address += 2;
        return 1;
    }
    // Here the high half has the lower address, the reverse of the chip at 0x0C000000.
    case 0x0C400004: chip0c4_address = (chip0c4_address & 0x0000FFFFu) | (uint32_t)w << 16; return 1;
    case 0x0C400006: chip0c4_address = (chip0c4_address & 0xFFFF0000u) | w; return 1;
    default:
        if (address >= 0x06400000 && address <= 0x0640000F) {
            c422_write((int)((address - 0x06400000) >> 1), w);
            return 1;
        }
        return 0;
    }
}

// ---- accessors ----

const uint16_t *board_chip0c_mem_c() { return chip0c_mem_c; }
const uint16_t *board_pcz_table() { return chip0c_pcz; }
const uint16_t *board_pcz_bank() { return (chip0c_latch & 4) ? chip0c_pcz + 256 : chip0c_pcz; }
int board_chip0c_ctl_bit() { return chip0c_ctl & 1; }

void board_c417_set_test(int32_t flag) { c417_test = flag; }
void board_c417_set_address(uint16_t address) { c417_address = address; }
uint16_t *board_c417_ram() { return c417_ram; }

// ---- DIP switches ----

uint16_t board_dsw = 0x00FF;

// Without the variable the current word is kept. Parsing takes hex digits with an optional 0x and
// stops at the first other character, so "12G4" gives 0x0012; of a longer number the low 16 bits
// remain.
void board_dsw_init() {
    const char *s = getenv("QP7_DSW");
    if (!s) return;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    uint32_t v = 0;
    for (; *s; s++) {
        int d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (*s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
        else break;
        v = v * 16 + (uint32_t)d;
    }
    board_dsw = (uint16_t)v;
}

// Safe to run this early because board_dsw has a constant initial value, which is in place before
// any constructor runs.
__attribute__((constructor)) static void board_constructor_dsw() { board_dsw_init(); }
