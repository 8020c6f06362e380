// The sub-CPU board: the sub-CPU's memory callbacks and port wiring, and the
// main CPU's control block that holds the sub-CPU in reset or releases it.
#include "subcpu/subcpu_board.h"

#include <cstdio>
#include <cstdlib>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "subcpu/h8_board.h"
#include "subcpu/h8_sched.h"
#include "subcpu/audio_out.h"
#include "subcpu/c352.h"
#include "subcpu/io_board.h"
#include "subcpu/rtc_clock.h"
#include "subcpu/subcpu_ctrl.h"

// Sorts each sub-CPU access by address range into program ROM, shared RAM, the C352, on-chip RAM
// or on-chip registers; a read outside them gives 0 and a store outside them is dropped. The port
// latches mix bits the sub-CPU stores with input bits that its stores must leave alone. The two
// processors also signal each other here: a word at kMainIrq raises the main CPU's pin 2, and the
// main CPU's stores into its control block lower that pin again or start and stop the sub-CPU.
uint8_t subcpu_port8 = 0x02;
uint8_t subcpu_port10 = 0x00;
uint8_t subcpu_port11 = 0x50;
uint8_t subcpu_onchip_ram[512];

constexpr uint32_t kSharedLo = 0x080000, kSharedHi = 0x08FFFF;
constexpr uint32_t kC352Lo = 0x280000, kC352Hi = 0x287FFF;
// Both bounds are inclusive: 0xFFFF0F - 0xFFFD10 + 1 = 512, the size of subcpu_onchip_ram.
constexpr uint32_t kRamLo = 0xFFFD10, kRamHi = 0xFFFF0F;
constexpr uint32_t kMainIrq = 0x300020;
constexpr uint32_t kCtrlBase = 0x04C3FF00;

// Switches, read once at first use.
static int64_t subwatch_addr = -2;  // -2 not read yet, -1 off
static uint32_t subwatch_reads, subwatch_writes;
static int32_t subirqlog_on = -1;
static int64_t subpinscan_from = -2;

// Parses the hexadecimal address once and then answers from subwatch_addr. Unset, empty or
// unreadable text leaves -1, which no address can equal.
static int64_t subwatch() {
    if (subwatch_addr == -2) {
        const char *v = std::getenv("QP7_SUBWATCH");
        char *end = nullptr;
        subwatch_addr = -1;
        if (v && *v) {
            unsigned long a = std::strtoul(v, &end, 16);
            if (end != v) subwatch_addr = (int64_t)(a & 0xFFFFFF);
        }
    }
    return subwatch_addr;
}

uint8_t subcpu_read8(void *, uint32_t a) {
    if (a < H8_SUB_ROM_SIZE) return h8_sub_rom[a];
    if (a >= kSharedLo && a <= kSharedHi) return board_shared_ram()[a - kSharedLo];
    if (a >= kC352Lo && a <= kC352Hi) {
        snd_pump_to_time();
        uint16_t r = c352_read_reg(&c352_chip, (a - kC352Lo) >> 1);
        // The registers are 16 bits wide and big-endian, so the even address gives the high byte
        // and the odd one the low byte.
        return (a & 1) ? (uint8_t)r : (uint8_t)(r >> 8);
    }
    if (a >= kRamLo && a <= kRamHi) return subcpu_onchip_ram[a - kRamLo];
    if (a >= 0xFFFF1C && a <= 0xFFFFFF) return h8_reg_read(&h8_sub_periph, a);
    return 0;
}

uint16_t subcpu_read16(void *user, uint32_t a) {
    uint16_t v = (uint16_t)(subcpu_read8(user, a) << 8 | subcpu_read8(user, (a + 1) & 0xFFFFFF));
    // Only the start address is compared, so a word beginning one byte earlier goes unreported.
    // Each direction stops after 400 lines.
    if ((int64_t)a == subwatch() && subwatch_reads < 400) {
        subwatch_reads++;
        std::fprintf(stderr, "[SUBW] frame %u R %06X = %04X pc %06X\n", board_frame_counter, (unsigned)a,
                     (unsigned)v, (unsigned)h8_sub_ctx.pc);
    }
    return v;
}

void subcpu_write8(void *, uint32_t a, uint8_t v) {
    if (a >= kSharedLo && a <= kSharedHi) {
        board_shared_ram()[a - kSharedLo] = v;
    } else if (a >= kC352Lo && a <= kC352Hi) {
        snd_pump_to_time();
        // The mask confines a byte store to its half of the register: 0x12 at an even address goes
        // out as 0x1200 with mask 0xFF00.
        if (a & 1) c352_write_reg(&c352_chip, (a - kC352Lo) >> 1, v, 0x00FF);
        else c352_write_reg(&c352_chip, (a - kC352Lo) >> 1, (uint16_t)(v << 8), 0xFF00);
    } else if (a >= kRamLo && a <= kRamHi) {
        subcpu_onchip_ram[a - kRamLo] = v;
    } else if (a >= 0xFFFF1C && a <= 0xFFFFFF) {
        h8_reg_write(&h8_sub_periph, a, v);
    }
}

void subcpu_write16(void *user, uint32_t a, uint16_t v) {
    if ((int64_t)a == subwatch() && subwatch_writes < 400) {
        subwatch_writes++;
        std::fprintf(stderr, "[SUBW] frame %u W %06X = %04X pc %06X\n", board_frame_counter, (unsigned)a,
                     (unsigned)v, (unsigned)h8_sub_ctx.pc);
    }
    if (a >= kC352Lo && a <= kC352Hi) {
        snd_pump_to_time();
        // A word goes out as one store with a full mask, so the chip never sees a half-written
        // register.
        c352_write_reg(&c352_chip, (a - kC352Lo) >> 1, v, 0xFFFF);
        return;
    }
    // Decoded for word stores only; a byte store here matches no range in subcpu_write8 and is
    // lost.
    if (a == kMainIrq) {
        if (subirqlog_on < 0) subirqlog_on = std::getenv("QP7_SUBIRQLOG") ? 1 : 0;
        if (subirqlog_on)
            std::fprintf(stderr, "[SUBIRQ] %04X frame %u line %llu\n", (unsigned)v, board_frame_counter,
                         (unsigned long long)h8_line_count);
        if (v == 0x3170) cpu_irq_set_pin(2, 1);
        return;
    }
    if (a >= 0xFFFF1C && a <= 0xFFFFFF) {
        h8_reg_write_word(&h8_sub_periph, a, v);
        return;
    }
    subcpu_write8(user, a, (uint8_t)(v >> 8));
    subcpu_write8(user, (a + 1) & 0xFFFFFF, (uint8_t)v);
}

// The pin walk of QP7_SUBPINSCAN: the port and bit held low at this frame.
static bool pin_walk(int port, uint8_t *v) {
    if (subpinscan_from == -2) {
        const char *s = std::getenv("QP7_SUBPINSCAN");
        char *end = nullptr;
        subpinscan_from = -1;
        if (s && *s) {
            long f = std::strtol(s, &end, 10);
            if (end != s && f >= 0) subpinscan_from = f;
        }
    }
    if (subpinscan_from < 0 || (int64_t)board_frame_counter < subpinscan_from) return false;
    uint64_t k = (uint64_t)board_frame_counter - (uint64_t)subpinscan_from;
    // Each port from 1 up gets 320 frames, 40 for each bit. With a start of 100, frame 1785 gives
    // k = 1685: 1685 / 320 + 1 is port 6, and 1685 / 40 = 42, & 7, is bit 2.
    if ((int64_t)(k / 320 + 1) != port) return false;
    *v &= (uint8_t)~(1u << ((k / 40) & 7));
    return true;
}

uint8_t subcpu_port_read(void *, int port) {
    uint8_t v;
    switch (port) {
    case 6: v = io_sense ? 0xFD : 0xFF; break;
    case 7: v = game_desc.subcpu_port7_value; break;
    case 8: v = subcpu_port8; break;
    case 10: v = subcpu_port10; break;
    case 11: v = subcpu_port11; break;
    default: v = 0xFF; break;
    }
    // Changes only the value returned; the stored latches keep their state.
    pin_walk(port, &v);
    return v;
}

void subcpu_port_write(void *, int port, uint8_t value, uint8_t ddr) {
    h8_port_log("sub", port, value, ddr);
    switch (port) {
    case 8:
        // Bit 1 is an input, so it is carried over from the latch whatever the sub-CPU stores.
        subcpu_port8 = (uint8_t)((value & 0xFD) | (subcpu_port8 & 0x02));
        break;
    case 10:
        subcpu_port10 = value;
        // The strobe depends on bits of ports 10 and 11 together, so either store must update its
        // latch first and then call this.
        rtc_latch_time();
        break;
    case 11:
        subcpu_port11 = (uint8_t)((subcpu_port11 & 0xC0) | (value & 0x3F));
        rtc_latch_time();
        break;
    default:
        break;
    }
}

// Restarts the sub-CPU from its reset vector; the general registers and the
// on-chip RAM keep their contents.
static void subcpu_release() {
    H8Context *ctx = &h8_sub_ctx;
    ctx->ccr |= H8_CCR_I;
    // The sub-CPU's state count is set from board time, so it resumes at the present moment and
    // does not run through the time it was stopped.
    ctx->states = (int64_t)(h8_board_time / (uint64_t)game_desc.subcpu_divisor);
    ctx->pc = ((uint32_t)h8_sub_rom[0] << 24 | (uint32_t)h8_sub_rom[1] << 16 | (uint32_t)h8_sub_rom[2] << 8 |
               h8_sub_rom[3]) & 0xFFFFFF;
    ctx->sleeping = 0;
    h8_reset(&h8_sub_periph);
    // Comes after the reset, so that a line signal already active is still presented to the
    // restarted peripherals.
    if (h8_line_signal) h8_set_irq_line(&h8_sub_periph, 1, 1);
    h8_sub_running = 1;
    std::fprintf(stderr, "[H8] sub-CPU started (main frame %u)\n", board_frame_counter);
}

int32_t subcpu_ctrl_write(uint32_t address, int32_t, uint32_t value) {
    // Unsigned subtraction wraps for addresses below the block, so the single test against 16
    // covers both ends.
    uint32_t off = address - kCtrlBase;
    if (off >= 16) return 0;
    switch (off >> 1) {
    case 2:
        cpu_irq_set_pin(2, 0);
        break;
    case 5:
        if (!h8_sub_present) break;
        // Any nonzero low half restarts the sub-CPU from its vector, even if it is already
        // running.
        if (value & 0xFFFF) {
            subcpu_release();
        } else {
            h8_sub_running = 0;
            std::fprintf(stderr, "[H8] sub-CPU stopped\n");
        }
        break;
    default:
        break;
    }
    return 1;
}
