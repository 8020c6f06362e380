// Stand-ins for board-video modules that are not written yet.
#include <cstring>

#include "video/geo_diag.h"
#include "video/render.h"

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

