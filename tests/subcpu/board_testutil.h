// Helpers of the sub-CPU board tests: a fresh board state in process and the
// board fixture programs.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "subcpu/h8_board.h"
#include "subcpu/h8_sched.h"
#include "subcpu/io_board.h"
#include "subcpu/subcpu_board.h"
#include "support/test_files.h"

// Everything the scheduler and the board keep, back to power-on; no
// processor present.
inline void fresh_board() {
    h8_board_time = 0;
    h8_line_count = h8_periodic_count = 0;
    h8_line_signal = 0;
    std::memset(h8_irq_counts, 0, sizeof h8_irq_counts);
    h8_io_present = h8_sub_present = h8_sub_running = 0;
    subcpu_port8 = 0x02;
    subcpu_port10 = 0x00;
    subcpu_port11 = 0x50;
    std::memset(subcpu_onchip_ram, 0, sizeof subcpu_onchip_ram);
    std::memset(h8_sub_rom, 0, sizeof h8_sub_rom);
    std::memset(h8_io_rom, 0, sizeof h8_io_rom);
    h8_sub_ctx = H8Context{};
    h8_io_ctx = H8Context{};
    std::memset(board_shared_ram(), 0, 0x10000);
    std::memset(io_ram, 0, sizeof io_ram);
    io_sense = 0;
    cpu_irq_set_pin(2, 0);
    board_frame_counter = 0;
}

inline std::vector<uint8_t> board_fixture(const char *name) {
    return read_bytes(std::string(QP7_FIXTURE_DIR) + "/h8/" + name + ".bin");
}

// Puts images into the ROM buffers and sets the processors up around them
// (an empty image leaves that processor out).
inline void attach_board(const std::vector<uint8_t> &sub, const std::vector<uint8_t> &io) {
    if (!sub.empty()) {
        std::memcpy(h8_sub_rom, sub.data(), sub.size() < H8_SUB_ROM_SIZE ? sub.size() : H8_SUB_ROM_SIZE);
        h8_sub_attach();
    }
    if (!io.empty()) {
        std::memcpy(h8_io_rom, io.data(), io.size() < H8_IO_ROM_SIZE ? io.size() : H8_IO_ROM_SIZE);
        h8_io_attach();
    }
}

inline uint32_t shared32(uint32_t off) {
    const uint8_t *m = board_shared_ram() + off;
    return (uint32_t)m[0] << 24 | (uint32_t)m[1] << 16 | (uint32_t)m[2] << 8 | m[3];
}

// Board time of beam units, rounded up as the scheduler does.
inline uint64_t beam_to_board(uint64_t units) { return (units * 1323 + 199) / 200; }

// Line-signal rises that follow a lowering (the requests of an edge-sensed
// input) with their board time in [from, to].
inline uint64_t line_rises_between(uint64_t from, uint64_t to) {
    uint64_t n = 0, m = 0, count = 0;
    int level = 0;
    for (;;) {
        uint64_t l = n * 814, p = m * 37476 + 36662;
        uint64_t c = beam_to_board(l < p ? l : p);
        if (c > to) break;
        if (l <= p) {
            if ((n + 480) % 525 < 72) {
                if (!level && c >= from) count++;
                level = 1;
            }
            n++;
        } else {
            level = 0;
            m++;
        }
    }
    return count;
}

inline uint16_t io_ram_word(uint32_t a) {
    return (uint16_t)(io_ram[a - IO_RAM_BASE] << 8 | io_ram[a - IO_RAM_BASE + 1]);
}
