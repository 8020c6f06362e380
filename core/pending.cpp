// Stand-ins for machine-core modules that are not written yet. Each keeps
// its caller right with the least behaviour; each goes when its module lands.
#include <cstdio>
#include <cstdlib>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_irq.h"
#include "core/cpu_reports.h"
#include "core/cpu_state.h"
#include "core/data_rom.h"
#include "core/nv_backup.h"
#include "core/snapshot.h"
#include "core/vid_timing.h"

// ---- board bus ----
static uint8_t pending_boot_rom[0x400000];
uint8_t *board_boot_rom = pending_boot_rom;
uint8_t *board_data_rom = nullptr;
uint32_t board_read(uint32_t, int32_t) { return 0; }
void board_write(uint32_t, int32_t, uint32_t) {}
uint8_t *board_vram_ptr(uint32_t) { return nullptr; }
static uint8_t pending_shared_ram[0x10000];
uint8_t *board_shared_ram() { return pending_shared_ram; }

// ---- data ROM ----
bool rom_load_data_rom(const char *) { return true; }

// ---- backup RAM ----
void nv_load(bool) {}
void nv_save() {}

// ---- raster timer ----
void vid_timing_reset() {}
void vid_timing_restore() {}

// ---- interrupt pins ----
void cpu_irq_set_pin(int, int) {}
void cpu_irq_poll() {}

// ---- dispatcher ----
void cpu_dispatch(uint32_t, uint32_t) {}

// ---- reports ----
void host_print_stats() {}

// ---- snapshot files ----
int snap_read_ram(const char *path) {
    fprintf(stderr, "[QP7] cannot open %s\n", path);
    return 0;
}
int snap_read_regs(const char *path, uint32_t *pc) {
    *pc = 0;
    return 0;
}
bool snap_read_vram(const char *) { return false; }
bool snap_read_chips(const char *) { return false; }

// ---- floating point ----
#include "core/cpu_fpu.h"
uint32_t cpu_fp_cause_single(uint32_t, uint32_t, char, uint32_t) { return 0; }
uint32_t cpu_fp_arith(int, uint32_t, uint32_t, char) { return 0; }
void cpu_fp_compare(uint32_t, uint32_t, int) {}
void cpu_report_fpe(uint32_t, uint32_t, char) {}
