// Start-up of the sub-CPU side: loads both H8 programs and the wave ROMs,
// sets up both processors and the C352 and wires every callback. The
// diagnostics of the sub-CPU side are in h8_diag.cpp.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "gamedata/rom_loaders.h"
#include "subcpu/h8_board.h"
#include "subcpu/h8_code.h"
#include "subcpu/h8_sched.h"
#include "subcpu/audio_out.h"
#include "subcpu/c352.h"
#include "subcpu/io_board.h"
#include "subcpu/jvs_link.h"
#include "subcpu/rtc_clock.h"
#include "subcpu/subcpu_board.h"

H8Context h8_sub_ctx, h8_io_ctx;
H8Peripherals h8_sub_periph, h8_io_periph;
uint8_t h8_sub_rom[H8_SUB_ROM_SIZE];
uint8_t h8_io_rom[H8_IO_ROM_SIZE];
uint8_t *h8_sample_space;

constexpr uint32_t kWaveHalf = 8u << 20;

// Names of the sub-CPU and I/O-board ROM files in the descriptor's table.
static const char *rom_name(int row, const char *fallback) {
    return row < game_desc.rom_count ? game_desc.rom_table[row].name : fallback;
}

int32_t snd_read_wave_rom(const char *path, uint8_t *buffer) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return 0;
    size_t n = std::fread(buffer, 1, kWaveHalf, f);
    std::fclose(f);
    return n > 0 ? 1 : 0;
}

// UI is an interrupt mask bit on the sub-CPU while SYSCR's UE bit is clear;
// TRAPA then sets it as an interrupt entry does.
static int sub_ui_is_mask(const H8Context *) { return (h8_sub_periph.syscr & 0x08) ? 0 : 1; }

void h8_sub_attach() {
    H8Context *c = &h8_sub_ctx;
    c->advanced = 1;
    c->address_mask = 0xFFFFFF;
    c->read8 = subcpu_read8;
    c->read16 = subcpu_read16;
    c->write8 = subcpu_write8;
    c->write16 = subcpu_write16;
    h8_sub_program_load(h8_sub_rom, H8_SUB_ROM_SIZE);
    h8_sub_program_set_ui_mask(sub_ui_is_mask);
    H8Peripherals *p = &h8_sub_periph;
    h8_init(p, 0, c, nullptr);
    p->sci[0].bit_time = 147;  // 115,200 baud
    p->port_read = subcpu_port_read;
    p->port_write = subcpu_port_write;
    p->serial_tx = jvs_sub_to_io;
    p->serial_rx = rtc_serial_read;
    h8_reset(p);
    h8_sub_present = 1;
}

void h8_io_attach() {
    H8Context *c = &h8_io_ctx;
    c->advanced = 0;
    c->address_mask = 0xFFFF;
    c->read8 = io_read8;
    c->read16 = io_read16;
    c->write8 = io_write8;
    c->write16 = io_write16;
    uint32_t window = game_desc.io_rom_window < H8_IO_ROM_SIZE ? game_desc.io_rom_window : H8_IO_ROM_SIZE;
    h8_io_program_load(h8_io_rom, window);
    H8Peripherals *p = &h8_io_periph;
    h8_init(p, 1, c, nullptr);
    if (game_desc.io_board_kind) p->adc_read = io_adc_read;
    p->port_read = io_port_read;
    p->port_write = io_port_write;
    p->serial_tx = jvs_io_to_sub;
    h8_reset(p);
    c->pc = (uint32_t)h8_io_rom[0] << 8 | h8_io_rom[1];
    c->sleeping = 0;
    c->ccr = 0x80;
    h8_io_present = 1;
}

void h8_board_init(const char *dir) {
    // 1. The sub-CPU: held in reset until the main CPU releases it.
    if (rom_load_sub_program(dir, h8_sub_rom, H8_SUB_ROM_SIZE))
        h8_sub_attach();
    else
        std::fprintf(stderr, "[H8] no %s: no sub-CPU\n", rom_name(2, "sub-CPU program"));

    // 2. The I/O board: starts at power-on from its reset vector.
    if (rom_load_io_program(dir, h8_io_rom, H8_IO_ROM_SIZE))
        h8_io_attach();
    else
        std::fprintf(stderr, "[H8] no %s: no I/O board\n", rom_name(3, "I/O-board program"));

    // 3-5. The sample space and the two wave ROM halves.
    h8_sample_space = (uint8_t *)std::calloc(H8_SAMPLE_SPACE, 1);
    if (!h8_sample_space) {
        std::fprintf(stderr, "[H8] cannot allocate the sample space: the C352 is silent\n");
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", dir, game_desc.wave_rom_names[0]);
    if (!snd_read_wave_rom(path, h8_sample_space))
        std::fprintf(stderr, "[H8] cannot read %s: the C352 is silent\n", path);
    std::snprintf(path, sizeof path, "%s/%s", dir, game_desc.wave_rom_names[1]);
    if (!snd_read_wave_rom(path, h8_sample_space + kWaveHalf)) std::fprintf(stderr, "[H8] cannot read %s\n", path);

    // 6. The sound chip.
    c352_init(&c352_chip, h8_sample_space, H8_SAMPLE_SPACE);
}
