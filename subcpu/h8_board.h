// Start-up of the sub-CPU, the I/O board and the sound chip, the state they
// share, and the diagnostics of the sub-CPU side.
#pragma once
#include <cstdint>

#include "subcpu/h8_context.h"
#include "subcpu/h8_periph.h"

// The two processors and their peripherals.
extern H8Context h8_sub_ctx, h8_io_ctx;
extern H8Peripherals h8_sub_periph, h8_io_periph;
// Program images: the sub-CPU's ROM (512 KiB, as the processor sees it) and
// the I/O board's ROM window (16 KiB).
constexpr uint32_t H8_SUB_ROM_SIZE = 0x80000, H8_IO_ROM_SIZE = 0x4000;
extern uint8_t h8_sub_rom[H8_SUB_ROM_SIZE];
extern uint8_t h8_io_rom[H8_IO_ROM_SIZE];

// The 16 MiB sample space of the board's C352 (c352_chip).
constexpr uint32_t H8_SAMPLE_SPACE = 16u << 20;
extern uint8_t *h8_sample_space;

void h8_board_init(const char *dir);
// Set up one processor around the image already in its ROM buffer (the
// steps of h8_board_init after a successful load).
void h8_sub_attach();
void h8_io_attach();
// Reads up to 8 MiB of a wave ROM half; 1 when at least one byte was read.
int32_t snd_read_wave_rom(const char *path, uint8_t *buffer);
// The "[H8]" status lines of both H8 processors (end of a run).
void h8_dump_status();
// Logs a port change of a chip ("io" or "sub") with QP7_OUTLOG set.
void h8_port_log(const char *chip, int port, uint8_t value, uint8_t ddr);
// QP7_OUTLOG is set (read once).
bool h8_outlog_on();
// The "[H8T]" trace line at a vblank start, when QP7_H8TRACE asks for it.
void h8_trace_frame();
