// Software triangle rasteriser: one triangle of a screen polygon into the
// 640 x 480 picture, perspective-correct, textured through the tile map and
// texel ROM, shaded, fogged, colour-balanced, faded and blended, with the
// exact-depth test, the 2D-layer priority marks and the seam-test modes.
#pragma once
#include <atomic>
#include <cstdint>

#include "video/frame_record.h"

enum { RAST_WIDTH = 640, RAST_HEIGHT = 480, RAST_PIXELS = RAST_WIDTH * RAST_HEIGHT };

// The per-frame drawing state, filled by rast_draw_frame (or a test).
struct RasterState {
    const FrameRecord *rast_frame;          // palette, stencil, entries
    int32_t rast_fade_keep, rast_fade_weight;
    int32_t rast_fade_rgb[3];
    int32_t rast_bal_on;
    int32_t rast_bal_rgb[3];
    int32_t rast_alpha_keep, rast_alpha_weight;
    int32_t rast_alpha_pen;
    int32_t rast_fog_used;
    int32_t rast_fog_rgb[3];
    const uint8_t *rast_fog_table;          // 8,192 fog steps
    uint8_t *rast_prio_map;                 // 640 x 480 2D-layer priority map
    uint32_t *rast_picture;                 // 640 x 480, 0x00RRGGBB
    int32_t rast_exact_depth;               // the frame's exact-depth switch, read once a frame
};
extern RasterState rast_state;

// Exact-depth buffers: the largest w seen, the entry id ((entry & 0x3FFF) + 1,
// 0 = none) and the priority group of that polygon.
extern float rast_depth_nearest[RAST_PIXELS];
extern uint16_t rast_depth_id[RAST_PIXELS];
extern uint8_t rast_depth_group[RAST_PIXELS];

// Exact depth: on/off (-1 until the switches are read; written by the main
// thread, read by the worker), the tolerance factor and the depth-pass flag.
extern std::atomic<int32_t> rast_exact_depth_on;
extern float rast_depth_tol;
extern int32_t rast_depth_pass;

// Seam-test mode (-1 until read; 0 off).
extern int32_t rast_seamtest;

// Draws triangle (a, b, c) of the polygon's vertices with its attributes.
void rast_draw_triangle(const PolygonRecord *p, int a, int b, int c);
// Draws the polygon as the fan of triangles (0, j - 1, j), in that order.
void rast_draw_polygon(const PolygonRecord *p);
// The same for the polygons of a frame: rast_prepare reads rast_state, the
// switches and the depth pass once, rast_draw_prepared draws with them, and
// rast_finish completes the pass: until then the priority marks of the
// pixels drawn are kept in the picture's top bytes.
void rast_prepare();
void rast_draw_prepared(const PolygonRecord *p);
void rast_finish();

// Common triangles are drawn eight pixels at a time where the processor
// has AVX2 (found on first use), else four at a time; the 2D layer picture
// and the priority marks follow the same choice. Both ways give the same
// pictures. Chooses the path (the wide one only where it can run) and
// returns 1 when the wide one is in use. For tests and benchmarks.
int rast_use_wide(int on);
// 1 when the wide path is in use.
int rast_wide_in_use();

// The float-to-integer rule of texture coordinates: truncation toward zero,
// and the most negative integer for a value out of range or NaN.
inline int32_t rast_trunc_coord(float x) {
    if (x > -2147483648.0f && x < 2147483648.0f) return (int32_t)x;
    return INT32_MIN;
}
