// Stand-ins for board-video modules that are not written yet.
#include "video/geo_roms.h"
#include "video/geo_stats.h"
#include "video/render.h"

// ---- 3D ROM loading ----
void geo_load_3d_roms(const char *) {}

// ---- render worker ----
void render_set_soft_picture(int) {}
void render_submit_frame() {}
uint64_t render_frames_submitted;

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

// ---- picture settings ----
void render_load_picture_settings() {}
