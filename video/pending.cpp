// Stand-ins for board-video modules that are not written yet.
#include <cstring>

#include "video/c435_stats.h"
#include "video/geo_roms.h"
#include "video/geo_stats.h"
#include "video/render.h"

// ---- 3D ROM loading ----
void geo_load_3d_roms(const char *) {}

// ---- render worker ----
void render_set_soft_picture(int) {}
void render_submit_frame() {}
uint64_t render_frames_submitted;
FrameRecord *render_latest_frame() { return nullptr; }
FrameRecord *render_wait_latest_frame() { return nullptr; }
FrameRecord *render_inbetween_frame(int) { return nullptr; }
int32_t render_inbetween_count() { return 0; }
void render_copy_picture(uint32_t *dest) { memset(dest, 0, 640 * 480 * 4); }
void render_wait_copy_picture(uint32_t *dest) { render_copy_picture(dest); }
void render_set_refresh(int) {}
int render_smooth_enabled() { return 0; }
void render_set_smooth(int) {}
void render_stop_worker() {}

// ---- GPU renderer ----
#include "video/gpu.h"
int gpu_init() { return 0; }
void gpu_set_scale(int) {}
void gpu_set_margin(int) {}
int32_t gpu_scale() { return 1; }
int32_t gpu_margin() { return 0; }
unsigned gpu_draw_frame(FrameRecord *) { return 0; }
void gpu_read_picture(uint32_t *dest) { memset(dest, 0, 640 * 480 * 4); }
int gpu_read_rgb(uint8_t *, size_t) { return 0; }

// ---- frame build ----
uint64_t geo_model_entries_total;
uint64_t geo_immediate_total;
uint64_t geo_polygons_total;

// ---- C435 command processor ----
uint64_t c435_unknown_commands;

// ---- C435 registers ----
#include "core/cpu_irq.h"
#include "gamedata/game_desc.h"
#include "video/c435.h"
int c435_reg_write(uint32_t address, int32_t size, uint32_t) {
    switch (address) {
    case 0x0100001C: case 0x01000020: case 0x01000024: case 0x01000060:
    case 0x0C800010: case 0x0C800016: case 0x0CC00000: case 0x0CC00002: case 0x0D00000C:
        return 1;
    case 0x0100005C:
        if (!game_desc.raster_ack_register) return 0;
        cpu_irq_set_pin(1, 0);
        return 1;
    case 0x02000000:
        return size == 2;
    default:
        return 0;
    }
}
int c435_dma2_write(uint32_t address, uint32_t) {
    if (address == 0x10400000) return 1;
    if (address != 0x1040000C) return 0;
    cpu_irq_set_pin(5, 1);
    return 1;
}

// ---- C435 display lists ----
#include "video/display_list.h"
DisplayList c435_lists[2];
int32_t c435_list_current;
