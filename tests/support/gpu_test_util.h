// Shared set-up of the GPU renderer tests: a hidden offscreen OpenGL window
// with its context, generated 3D ROM data, frame records built by hand, and
// the comparison metric of the picture gate.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video/frame_record.h"
#include "video/geo_roms.h"

// SDL video with the offscreen driver (unless one is set) and llvmpipe on two
// threads; a 64 x 64 hidden window with a current OpenGL 2.1 context, made
// once per process. Null when there is none.
inline SDL_Window *gpu_test_window() {
    static SDL_Window *win;
    static SDL_GLContext ctx;
    if (win) return win;
    setenv("SDL_VIDEODRIVER", getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "offscreen", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    win = SDL_CreateWindow("gpu test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!win) return nullptr;
    ctx = SDL_GL_CreateContext(win);
    if (!ctx || SDL_GL_MakeCurrent(win, ctx) != 0) return nullptr;
    return win;
}

// Texel of tile t at (x, y): a pen that differs in every nibble and pair.
inline uint8_t gpu_test_pen(uint32_t tile, uint32_t x, uint32_t y) {
    return (uint8_t)(tile * 37 + x * 17 + y * 71 + ((x ^ y) << 4));
}

// Generated 3D ROM data: tile map position p holds tile p & 0x3FF with the
// flags (p >> 10) & 7 for positions below 0x2000 (so that v rows 0..511 reach
// every flag), and tiles carry gpu_test_pen texels. Marked loaded.
inline void gpu_test_roms() {
    Rom3DData &r = geo_rom3d;
    if (!r.texel_rom) r.texel_rom = (uint8_t *)calloc(GEO_TEXEL_ROM_BYTES, 1);
    if (!r.tile_map) r.tile_map = (uint32_t *)calloc(GEO_TILE_POSITIONS, 4);
    if (!r.tile_flags) r.tile_flags = (uint8_t *)calloc(GEO_TILE_POSITIONS, 1);
    for (uint32_t t = 0; t < 1024; t++)
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 16; x++) r.texel_rom[t * 256 + y * 16 + x] = gpu_test_pen(t, x, y);
    // Tile 1000 at position 1000 (u 3712..3727, v 48..63): every pen 200.
    memset(r.texel_rom + 1000 * 256, 200, 256);
    for (uint32_t p = 0; p < GEO_TILE_POSITIONS; p++) {
        r.tile_map[p] = (p & 0x3FF) << 8;
        r.tile_flags[p] = p < 0x2000 ? (uint8_t)((p >> 10) & 7) : 0;
    }
    r.loaded = 1;
}

// A zeroed record with the 2D layer hidden, identity gamma and a palette
// whose entry i is a colour spread over all three channels.
inline FrameRecord *gpu_test_record() {
    FrameRecord *f = (FrameRecord *)calloc(1, sizeof(FrameRecord));
    for (int i = 0; i < 256; i++) f->gamma[0][i] = f->gamma[1][i] = f->gamma[2][i] = (uint8_t)i;
    for (uint32_t i = 0; i < 32768; i++)
        f->palette[i] = ((i * 97 + 13) & 255) << 16 | ((i * 57 + 101) & 255) << 8 | ((i * 29 + 7) & 255);
    f->colour.c404_flags = 1;
    return f;
}

// Adds a polygon drawn after the others: vertices given as screen x, y (in
// the usual full 640 x 480 window), 1/z, and texture u, v and shade, which
// are stored divided by z as the frame build stores them.
struct GpuTestVertex {
    float x, y, rz, u, v, shade;
};
inline PolygonRecord *gpu_test_polygon(FrameRecord *f, const std::vector<GpuTestVertex> &vs) {
    const int i = f->polygon_count++;
    PolygonRecord *p = &f->polygons[i];
    memset(p, 0, sizeof *p);
    p->vertex_count = (int32_t)vs.size();
    for (size_t j = 0; j < vs.size() && j < GEO_MAX_VERTS; j++) {
        const GpuTestVertex &v = vs[j];
        p->verts[j][0] = v.x;
        p->verts[j][1] = v.y;
        p->verts[j][2] = v.rz;
        p->verts[j][3] = v.u * v.rz;
        p->verts[j][4] = v.v * v.rz;
        p->verts[j][5] = v.shade * v.rz;
    }
    p->vp[0] = 320;
    p->vp[1] = 240;
    p->creation = i;
    p->entry = i;
    p->model = -1;
    p->poc = 2;
    p->zkey = 1u << 21;
    f->draw_order[i] = i;
    return p;
}

// A rectangle x0..x1, y0..y1 at 1/z rz with texture u0..u1, v0..v1 and one shade.
inline PolygonRecord *gpu_test_rect(FrameRecord *f, float x0, float y0, float x1, float y1, float rz = 0.01f,
                                    float u0 = 0, float v0 = 0, float u1 = 64, float v1 = 64, float shade = 64) {
    return gpu_test_polygon(f, {{x0, y0, rz, u0, v0, shade},
                                {x1, y0, rz, u1, v0, shade},
                                {x1, y1, rz, u1, v1, shade},
                                {x0, y1, rz, u0, v1, shade}});
}

// A rectangle of one colour: pen 200 of palette base `color`, full shade
// (kept at 63/64 of the palette colour).
inline PolygonRecord *gpu_test_flat(FrameRecord *f, float x0, float y0, float x1, float y1, int32_t color) {
    PolygonRecord *p = gpu_test_rect(f, x0, y0, x1, y1, 0.01f, 3720, 56, 3720, 56, 64);
    p->color = color;
    return p;
}
inline uint32_t gpu_test_flat_colour(const FrameRecord *f, int32_t color) {
    const uint32_t c = f->palette[(color + 200) & 0x7FFF];
    return ((c >> 16 & 255) * 63 >> 6) << 16 | ((c >> 8 & 255) * 63 >> 6) << 8 | ((c & 255) * 63 >> 6);
}

// The gate's metric: mean channel difference (/255 units), pixels above 0
// and above 16 (largest channel difference), and the largest difference.
struct PictureDiff {
    double mean;
    long differ, over16;
    int max;
};
inline PictureDiff picture_diff(const uint32_t *a, const uint32_t *b) {
    PictureDiff d = {0, 0, 0, 0};
    uint64_t sum = 0;
    for (int i = 0; i < 640 * 480; i++) {
        int m = 0;
        for (int s = 0; s < 24; s += 8) {
            int c = abs((int)(a[i] >> s & 255) - (int)(b[i] >> s & 255));
            sum += (uint64_t)c;
            if (c > m) m = c;
        }
        d.differ += m > 0;
        d.over16 += m > 16;
        if (m > d.max) d.max = m;
    }
    d.mean = (double)sum / 921600.0;
    return d;
}
