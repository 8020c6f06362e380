// Stand-ins for board-video modules that are not written yet.
#include <cstring>

#include "video/geo_stats.h"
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

// ---- frame build ----
// Until the build lands: the colour registers the readers look at, no
// polygons, and the diagnostics of vblank builds.
#include "video/geo_diag.h"
#include "video/render.h"
void geo_build_frame(FrameRecord *r) {
    const uint8_t *g = r->c404_regs;
    C404ColourState &c = r->colour;
    memset(&c, 0, sizeof c);
    c.alpha_color = g[31];
    c.alpha_pen = g[33];
    c.alpha = g[35];
    c.c404_flags = g[63];
    c.background = g[17] << 16 | g[19] << 8 | g[21];
    r->polygon_count = 0;
    if (!render_building_inbetween) geo_diag_registers(r);
    if (!render_building_inbetween) geo_diag_sorted(r);
}
uint64_t render_entry_match_key(const DisplayListEntry *e) {
    if (e->type == 1) {
        const uint64_t vp = (((uint64_t)(uint16_t)e->vp[1] << 5) ^ (uint16_t)e->vp[0]) & 0x7FFFF;
        return (uint64_t)e->model << 40 | (uint64_t)e->model2 << 24 | vp | (uint64_t)(e->ap & 7) << 21 |
               (uint64_t)(e->mirror & 1) << 20 | (uint64_t)(e->transposed & 1) << 19 | 1ull << 62;
    }
    if (e->type == 2)
        return (uint64_t)e->imm_word0 << 40 | (e->imm_flags & 0xFFFFFF) | (uint64_t)(e->imm_colour & 0xFFFF) << 24 |
               1ull << 63;
    return 0;
}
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
// Until the composer lands: the background through the gamma tables.
#include "video/rast_frame.h"
void rast_draw_frame(const FrameRecord *r, uint32_t *picture) {
    const uint32_t bg = (uint32_t)r->colour.background;
    const uint32_t px = (uint32_t)r->gamma[0][bg >> 16 & 0xFF] << 16 | (uint32_t)r->gamma[1][bg >> 8 & 0xFF] << 8 |
                        r->gamma[2][bg & 0xFF];
    for (int i = 0; i < 640 * 480; i++) picture[i] = px;
}
