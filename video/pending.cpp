// Stand-ins for board-video modules that are not written yet.
#include <cstring>

#include "video/geo_diag.h"
#include "video/render.h"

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

// ---- picture settings ----
#include "host/settings.h"
int32_t render_pic_c404 = 100;
int32_t render_pic_gamma = 100;
int32_t render_pic_bright = 100;
namespace {
int32_t clamp_setting(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace
void render_load_picture_settings() {
    render_pic_c404 = clamp_setting(cfg_get_int("pic_c404", 100), 0, 100);
    render_pic_gamma = clamp_setting(cfg_get_int("pic_gamma", 100), 50, 200);
    render_pic_bright = clamp_setting(cfg_get_int("pic_bright", 100), 50, 150);
}

int32_t render_building_inbetween;

// ---- frame-build diagnostics ----
void geo_diag_registers(const FrameRecord *) {}
void geo_diag_sorted(const FrameRecord *) {}
