// Stand-ins for board-video modules that are not written yet.
#include <cstring>

#include "video/geo_stats.h"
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

// ---- frame build ----
uint64_t geo_model_entries_total;
uint64_t geo_immediate_total;
uint64_t geo_polygons_total;

// ---- frame build: gun shot flash ----
#include "video/geo_frame.h"
void geo_set_gun_flash_pct(int32_t) {}

// ---- software rasteriser: exact depth ----
#include "video/rast.h"
void rast_set_exact_depth(int32_t) {}

// ---- software picture composition ----
// Until the rasteriser is linked, every pixel of the picture carries 0xFF in
// its top byte, which no drawn picture has; the comparison tests look for it.
#include "video/rast_frame.h"
void rast_draw_frame(const FrameRecord *, uint32_t *picture) {
    for (int i = 0; i < 640 * 480; i++) picture[i] = 0xFF000000u;
}
int rast_exact_depth() { return 0; }
float rast_depth_tolerance() { return 0.98f; }

// ---- picture settings ----
void render_load_picture_settings() {}
