// Shared set-up of the rasteriser tests: a zero-filled frame record, texel
// ROM, tile map and flags (installed as the 3D ROMs), a 640 x 480 picture
// with guard words on both sides, the priority map, and a RasterState with
// every effect off.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video/frame_record.h"
#include "video/geo_roms.h"
#include "video/rast_triangle.h"

struct RastKit {
    static constexpr int kGuard = 4096;
    FrameRecord *f;
    std::vector<uint32_t> store;   // guard, picture, guard
    uint32_t *pic;
    std::vector<uint8_t> prio;
    Rom3DData saved = geo_rom3d;

    RastKit() : store(RAST_PIXELS + 2 * kGuard, 0xDEADBEEF), prio(RAST_PIXELS, 0) {
        static FrameRecord *rec = (FrameRecord *)calloc(1, sizeof(FrameRecord));
        static uint8_t *texel = (uint8_t *)calloc(GEO_TEXEL_ROM_BYTES, 1);
        static uint32_t *map = (uint32_t *)calloc(GEO_TILE_POSITIONS, 4);
        static uint8_t *flags = (uint8_t *)calloc(GEO_TILE_POSITIONS, 1);
        f = rec;
        memset(f->palette, 0, sizeof f->palette);
        memset(f->stencil, 0, sizeof f->stencil);
        memset(f->fog_table, 0, sizeof f->fog_table);
        memset(texel, 0, 1 << 20);   // the tests use the first 4,096 tiles
        memset(map, 0, GEO_TILE_POSITIONS * 4);
        memset(flags, 0, GEO_TILE_POSITIONS);
        geo_rom3d.texel_rom = texel;
        geo_rom3d.tile_map = map;
        geo_rom3d.tile_flags = flags;
        geo_rom3d.loaded = 1;
        pic = store.data() + kGuard;
        for (int i = 0; i < RAST_PIXELS; i++) pic[i] = 0;
        RasterState &s = rast_state;
        s = RasterState{};
        s.rast_frame = f;
        s.rast_fade_keep = 255;
        s.rast_fade_weight = 1;
        s.rast_alpha_keep = 255;
        s.rast_alpha_weight = 1;
        s.rast_fog_table = f->fog_table;
        s.rast_prio_map = prio.data();
        s.rast_picture = pic;
        rast_depth_pass = 0;
        rast_exact_depth_on.store(0);
    }
    ~RastKit() { geo_rom3d = saved; }

    bool guards_intact() const {
        for (int i = 0; i < kGuard; i++)
            if (store[i] != 0xDEADBEEF || store[kGuard + RAST_PIXELS + i] != 0xDEADBEEF) return false;
        return true;
    }
    uint32_t &at(int x, int y) { return pic[y * RAST_WIDTH + x]; }
};

// A polygon in the usual 640 x 480 window; vertices given as (x, y) with
// w = 1 and shade 64 unless set later.
inline PolygonRecord rast_poly(std::initializer_list<std::pair<float, float>> xy) {
    PolygonRecord p{};
    int i = 0;
    for (auto v : xy) {
        p.verts[i][0] = v.first;
        p.verts[i][1] = v.second;
        p.verts[i][2] = 1.0f;
        p.verts[i][5] = 64.0f;
        i++;
    }
    p.vertex_count = i;
    p.vp[0] = 320;
    p.vp[1] = 240;
    p.poc = 2;
    p.model = -1;
    return p;
}

inline void rast_fan(const PolygonRecord &p) {
    for (int j = 2; j < p.vertex_count; j++) rast_draw_triangle(&p, 0, j - 1, j);
}
