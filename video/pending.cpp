// Stand-ins for board-video modules that are not written yet.
#include "video/geo_diag.h"
#include "video/render.h"

// ---- render worker ----
void render_set_soft_picture(int) {}
void render_submit_frame() {}
uint64_t render_frames_submitted;
int32_t render_building_inbetween;

// ---- frame-build diagnostics ----
void geo_diag_registers(const FrameRecord *) {}
void geo_diag_sorted(const FrameRecord *) {}
