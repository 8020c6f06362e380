// Stand-ins for machine-core modules that are not written yet. Each keeps
// its caller right with the least behaviour; each goes when its module lands.
#include <cstdio>
#include <cstdlib>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_fpu.h"
#include "core/cpu_irq.h"
#include "core/board_chips.h"
#include "core/board_iolog.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_reports.h"
#include "core/frame_driver.h"
#include "core/cpu_state.h"
#include "core/data_rom.h"
#include "core/nv_backup.h"
#include "core/snapshot.h"
#include "core/vid_timing.h"

// ---- backup RAM ----
void nv_load(bool) {}
void nv_save() {}

// ---- raster timer ----
void vid_timing_reset() {}
void vid_timing_restore() {}

// ---- raster timer (rest) ----
void vid_timing_advance(uint32_t) {}
uint32_t vid_cycles_to_event() { return 1000; }
void vid_raster_events(uint64_t) {}
uint32_t vid_raster_line() { return 0; }
int vid_c361_read(uint32_t, int32_t, uint32_t *) { return 0; }
int vid_c361_write(uint32_t, int32_t, uint32_t) { return 0; }
void vid_scroll_table(int16_t *, uint16_t *) {}

// ---- per-frame driver ----
void host_session_frame(uint32_t) {}


// ---- device-read replay and access log ----
bool board_replay_read(uint32_t, uint32_t *) { return false; }
bool board_replay_excluded(uint32_t) { return false; }
bool board_replay_excluded_raster(uint32_t) { return false; }
void board_iolog(const char *, uint32_t, int32_t, uint32_t) {}
void board_iolog_flush() {}
uint64_t board_replay_hits;
uint64_t board_replay_misses;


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
