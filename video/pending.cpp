// Stand-ins for board-video modules that are not written yet.
#include "video/geo_stats.h"
#include "video/render.h"

// ---- render worker ----
void render_set_soft_picture(int) {}
void render_submit_frame() {}
uint64_t render_frames_submitted;

// ---- frame build ----
uint64_t geo_model_entries_total;
uint64_t geo_immediate_total;
uint64_t geo_polygons_total;
