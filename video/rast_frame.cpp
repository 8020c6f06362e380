// Picture composition of one built frame record on the software path.
#include "video/rast_frame.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "gamedata/game_desc.h"
#include "video/geo_roms.h"
#include "video/rast_layer.h"
#include "video/rast_triangle.h"

// Module buffers, reused for every picture (one picture is drawn at a time).
static uint8_t rast_prio[RAST_PIXELS];
static int32_t rast_depth_env_set;   // QP7_DEPTH was set

// The first use reads the switches, once, whichever thread gets there first
// (the settings on the main thread or the first frame on the worker); the
// release store publishes the tolerance with the switch.
static void rast_read_depth_switches() {
    if (rast_exact_depth_on.load(std::memory_order_acquire) >= 0) return;
    static std::once_flag once;
    std::call_once(once, [] {
        const char *s = getenv("QP7_DEPTH");
        rast_depth_env_set = s != nullptr;
        const int on = s ? s[0] == '1' : game_desc.depth_test_default != 0;
        const char *t = getenv("QP7_DEPTH_TOL");
        if (t) {
            char *end = nullptr;
            float p = strtof(t, &end);
            // Unparsable text (and NaN) leaves the default.
            if (end != t && p == p) rast_depth_tol = 1.0f - p / 100.0f;
        }
        int32_t unread = -1;   // a value stored before the first read stays
        rast_exact_depth_on.compare_exchange_strong(unread, on, std::memory_order_release);
    });
}

int rast_exact_depth() {
    rast_read_depth_switches();
    return rast_exact_depth_on.load(std::memory_order_relaxed);
}

float rast_depth_tolerance() {
    rast_read_depth_switches();
    return rast_depth_tol;
}

void rast_set_exact_depth(int on) {
    rast_read_depth_switches();
    if (!rast_depth_env_set) rast_exact_depth_on.store(on != 0, std::memory_order_relaxed);
}

static void rast_fill_state(const FrameRecord *r) {
    const C404ColourState &c = r->colour;
    RasterState &S = rast_state;
    S.rast_frame = r;
    if (c.fade_flags & 1) {
        S.rast_fade_keep = 255 - c.fade_amount;
        S.rast_fade_weight = c.fade_amount + 1;
    } else {
        S.rast_fade_keep = 255;
        S.rast_fade_weight = 1;
    }
    S.rast_fade_rgb[0] = c.fade_r;
    S.rast_fade_rgb[1] = c.fade_g;
    S.rast_fade_rgb[2] = c.fade_b;
    S.rast_bal_on = (c.bal_r | c.bal_g | c.bal_b) != 0;
    S.rast_bal_rgb[0] = c.bal_r;
    S.rast_bal_rgb[1] = c.bal_g;
    S.rast_bal_rgb[2] = c.bal_b;
    S.rast_alpha_keep = 255 - c.alpha;
    S.rast_alpha_weight = c.alpha + 1;
    S.rast_alpha_pen = c.alpha_pen;
    S.rast_fog_used = c.fog_table_used;
    S.rast_fog_rgb[0] = c.fog_r;
    S.rast_fog_rgb[1] = c.fog_g;
    S.rast_fog_rgb[2] = c.fog_b;
    S.rast_fog_table = r->fog_table;
}

// The texture tile position of a polygon's first vertex (a guess at where
// its pixels read; only used to fetch memory ahead).
static inline uint32_t rast_first_tile_position(const PolygonRecord *p) {
    const float r = 1.0f / p->verts[0][2];
#if defined(__SSE2__)
    // cvttss2si follows the coordinate rule by itself.
    const uint32_t U = (uint32_t)_mm_cvttss_si32(_mm_set_ss(r * p->verts[0][3]));
    const uint32_t V = (uint32_t)_mm_cvttss_si32(_mm_set_ss(r * p->verts[0][4])) + (uint32_t)p->tbase;
#else
    const uint32_t U = (uint32_t)rast_trunc_coord(r * p->verts[0][3]);
    const uint32_t V = (uint32_t)rast_trunc_coord(r * p->verts[0][4]) + (uint32_t)p->tbase;
#endif
    return ((V << 4) & 0x1FFF00) | ((U >> 4) & 0xFF);
}

static void rast_draw_polygons(const FrameRecord *r, bool opaque_only) {
    const int32_t n = r->polygon_count < GEO_MAX_POLYGONS ? r->polygon_count : GEO_MAX_POLYGONS;
    const bool alpha_off = r->colour.alpha == 0;
    const uint32_t *tile_map = geo_rom3d.tile_map;
    const uint8_t *tile_flags = geo_rom3d.tile_flags;
    const uint8_t *texel = geo_rom3d.texel_rom;
    const int32_t *order = r->draw_order;
    // The drawing order visits the records and textures in no useful order:
    // the record eight ahead, the tile-map entry four ahead and the texels
    // two ahead are fetched while this polygon is drawn.
    auto valid = [n](int32_t i) { return (uint32_t)i < (uint32_t)n; };
    rast_prepare();
    const bool ahead_on = tile_map && tile_flags && texel;
    uint32_t ahead[4] = {};   // tile positions of polygons k + 1 .. k + 4, by k & 3
    bool ahead_ok[4] = {};
    for (int32_t k = 0; k < n; k++) {
        if (k + 8 < n && valid(order[k + 8])) {
            // The first vertices and the fields after the vertices (bytes
            // 192-259, which reach into a fifth line: records are 260 bytes).
            const char *q = (const char *)&r->polygons[order[k + 8]];
            __builtin_prefetch(q);
            __builtin_prefetch(q + 64);
            __builtin_prefetch(q + 192);
            __builtin_prefetch(q + sizeof(PolygonRecord) - 1);
        }
        if (ahead_on) {
            const int32_t slot4 = (k + 4) & 3, slot2 = (k + 2) & 3;
            ahead_ok[slot4] = k + 4 < n && valid(order[k + 4]);
            if (ahead_ok[slot4]) {
                ahead[slot4] = rast_first_tile_position(&r->polygons[order[k + 4]]);
                __builtin_prefetch(&tile_map[ahead[slot4]]);
                __builtin_prefetch(&tile_flags[ahead[slot4]]);
            }
            if (k >= 2 && ahead_ok[slot2]) {
                // A tile's 256 texels: a texel's address ORs its place into
                // the base, so they lie in the base's aligned 256 bytes,
                // inside the ROM.
                const char *t = (const char *)texel + (tile_map[ahead[slot2]] & 0x1FFFF00);
                __builtin_prefetch(t);
                __builtin_prefetch(t + 64);
                __builtin_prefetch(t + 128);
                __builtin_prefetch(t + 192);
            }
        }
        const int32_t i = order[k];
        if (!valid(i)) continue;
        const PolygonRecord *p = &r->polygons[i];
        if (opaque_only && (p->blend || !(alpha_off || !p->alpha))) continue;
        rast_draw_prepared(p);
    }
    rast_finish();
}

void rast_draw_frame(const FrameRecord *r, uint32_t *picture) {
    rast_fill_state(r);
    if (rast_seamtest == -1) {
        const char *s = getenv("QP7_SEAMTEST");
        char *end = nullptr;
        long v = s ? strtol(s, &end, 10) : 0;
        rast_seamtest = (s && end != s && v != -1 && v >= -0x7FFFFFFF && v <= 0x7FFFFFFF) ? (int32_t)v : 0;
    }
    const bool seam = rast_seamtest != 0;
    const uint32_t fill = seam ? 0xFF00FFu : (uint32_t)r->colour.background & 0xFFFFFF;
    const bool layer = (r->colour.c404_flags & 4) != 0;
    if (layer && !seam) {
        // The mix reads the pen index through masks that leave out bit 15
        // (covered), so the layer pixels serve as they are.
        rast_layer_under(r, picture, r->layer_pixels, rast_prio, fill);
    } else {
        for (int i = 0; i < RAST_PIXELS; i++) picture[i] = fill;
        memset(rast_prio, 0, sizeof rast_prio);
    }
    rast_state.rast_picture = picture;
    rast_state.rast_prio_map = rast_prio;
    // Read once: the triangles follow the frame's value even when the switch
    // changes while the frame is drawn.
    const int exact = rast_exact_depth();
    rast_state.rast_exact_depth = exact;
    rast_depth_tol = rast_depth_tolerance();
    if (!exact || seam) {
        rast_depth_pass = 0;
        rast_draw_polygons(r, false);
    } else {
        memset(rast_depth_nearest, 0, sizeof rast_depth_nearest);
        memset(rast_depth_id, 0, sizeof rast_depth_id);
        rast_depth_pass = 1;
        rast_draw_polygons(r, true);
        rast_depth_pass = 0;
        rast_draw_polygons(r, false);
    }
    if (seam) return;
    if (layer) rast_mix_layer(r, picture, r->layer_pixels, rast_prio, 6);
    const uint8_t(*g)[256] = r->gamma;
    bool identity = true;
    for (int t = 0; t < 3 && identity; t++)
        for (int k = 0; k < 256 && identity; k++) identity = g[t][k] == k;
    if (identity) return;
    for (int i = 0; i < RAST_PIXELS; i++) {
        const uint32_t c = picture[i];
        picture[i] = (uint32_t)g[0][c >> 16 & 0xFF] << 16 | (uint32_t)g[1][c >> 8 & 0xFF] << 8 | g[2][c & 0xFF];
    }
}
