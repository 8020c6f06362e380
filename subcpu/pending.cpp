// Stand-ins for sub-CPU and sound modules that are not written yet.
#include "subcpu/h8_board.h"

// ---- sub-processor start-up ----
void h8_board_init(const char *) {}
void h8_dump_status() {}

// ---- sub-processor scheduler ----
#include "subcpu/h8_sched.h"
uint64_t h8_board_time;
void h8_advance_to(uint64_t) {}
void subcpu_set_vblank(int32_t) {}

// ---- I/O board ----
#include "subcpu/io_board.h"
uint16_t io_adc_channels[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x84FF, 0x85FF, 0x86FF, 0x87FF};
void io_reel_advance(int32_t) {}
uint8_t io_output_latch() { return 0; }
uint8_t io_output_latch2() { return 0; }

// ---- sub-CPU control block ----
#include "subcpu/subcpu_ctrl.h"
int32_t subcpu_ctrl_write(uint32_t address, int32_t, uint32_t) {
    return address - 0x04C3FF00u < 16 ? 1 : 0;
}

