// Triangle scan conversion. Rows are sampled at their centres (y + 0.5) and
// spans cover the columns whose centres lie in [left edge, right edge), so
// shared edges are drawn exactly once. Every row, span, shade and fog limit
// is applied in float before any conversion to an integer: a NaN or huge
// vertex gives an empty span (or a shade or fog index of 0) and never a loop
// or a write outside the picture. The pixel loops are specialised per
// triangle on the features in use; nothing is allocated.
#include "video/rast_triangle.h"

#include <cmath>
#include <cstdlib>

#include "video/geo_roms.h"

RasterState rast_state;
float rast_depth_nearest[RAST_PIXELS];
uint16_t rast_depth_id[RAST_PIXELS];
uint8_t rast_depth_group[RAST_PIXELS];
std::atomic<int32_t> rast_exact_depth_on{-1};
float rast_depth_tol = 0.98f;
int32_t rast_depth_pass;
int32_t rast_seamtest = -1;

// Model filters, read on first use: -2 not read, -1 unset.
static int32_t rast_hidemodel = -2;
static int32_t rast_onlymodel = -2;
static int32_t rast_seammodel = -2;

static int32_t rast_env_model(const char *name) {
    const char *s = getenv(name);
    if (!s) return -1;
    char *end = nullptr;
    long v = strtol(s, &end, 10);
    return (end != s && v >= 0 && v <= 0x7FFFFFFF) ? (int32_t)v : -1;
}

static inline void rast_read_model_switches() {
    if (rast_hidemodel == -2) {
        rast_hidemodel = rast_env_model("QP7_HIDEMODEL");
        rast_onlymodel = rast_env_model("QP7_ONLYMODEL");
        rast_seammodel = rast_env_model("QP7_SEAMMODEL");
    }
}

// A row or column bound: ceil after limiting to [-1, limit + 1] in float, so
// the conversion never overflows. NaN must be ruled out by the caller.
static inline int32_t rast_ceil_limited(float v, float limit) {
    if (v < -1.0f) v = -1.0f;
    if (v > limit + 1.0f) v = limit + 1.0f;
    return (int32_t)ceilf(v);
}

// Shade index k in 0..63 and fog depth index in 0..8191, limited in float; NaN gives 0.
static inline uint32_t rast_shade_index(float s) {
    if (!(s > 0.0f)) return 0;
    return s >= 63.0f ? 63u : (uint32_t)s;
}
static inline uint32_t rast_fog_index(float s) {
    if (!(s > 0.0f)) return 0;
    return s >= 8191.0f ? 8191u : (uint32_t)s;
}

namespace {

// What one triangle's span loops need, gathered once per triangle.
struct RastTri {
    float dw, du, dv, ds;             // per-column steps of w, u/z, v/z, shade/z
    const uint32_t *palette;
    const uint16_t *stencil;
    const uint32_t *tile_map;
    const uint8_t *tile_flags;
    const uint8_t *texel;
    uint32_t *picture;
    uint8_t *prio;
    uint32_t tbase;
    uint32_t cbase;                   // color + colour-mode base
    uint32_t cshift, cmask;           // colour-mode texel shift and mask
    uint32_t poc;
    int32_t blend;
    int32_t depth_test;
    uint16_t id;
    uint8_t group;
    float tol;
    int32_t seam_colour;              // seam-test modes other than 3
};

enum { BL_NONE, BL_HALF, BL_ALPHA, BL_PEN };

// One span: n pixels from picture index p, with the start values.
using SpanFn = void (*)(const RastTri &, int32_t p, int32_t n, float w, float u, float v, float s);

template <int BLEND, bool STENCIL, bool FOG, bool BAL, bool FADE>
void rast_span(const RastTri &T, int32_t p, int32_t n, float w, float uz, float vz, float sz) {
    const RasterState &S = rast_state;
    const int32_t end = p + n;
    for (; p < end; p++, w += T.dw, uz += T.du, vz += T.dv, sz += T.ds) {
        const float r = 1.0f / w;
        const uint32_t U = (uint32_t)rast_trunc_coord(r * uz);
        const uint32_t V = (uint32_t)rast_trunc_coord(r * vz);
        if (STENCIL) {
            const uint32_t word = ((V << 6) | (U >> 4)) & 0x1FFFF;
            if (!((T.stencil[word] >> (15 - (U & 15))) & 1)) continue;
        }
        if (T.depth_test) {
            const uint16_t id = rast_depth_id[p];
            if (id != 0 && rast_depth_group[p] == T.group && id != T.id && rast_depth_nearest[p] * T.tol > w)
                continue;
        }
        uint32_t vv = V + T.tbase, uu = U;
        const uint32_t ti = ((vv << 4) & 0x1FFF00) | ((uu >> 4) & 0xFF);
        const uint32_t base = T.tile_map[ti];
        const uint32_t fl = T.tile_flags[ti];
        if (fl & 1) vv = ~vv;
        if (fl & 2) uu = ~uu;
        if (fl & 4) {
            const uint32_t t = uu;
            uu = vv;
            vv = t;
        }
        const uint32_t tx = T.texel[(base | (uu & 15) | ((vv & 15) << 4)) & 0x1FFFFFF];
        const uint32_t col = T.palette[(T.cbase + ((tx >> T.cshift) & T.cmask)) & 0x7FFF];
        const uint32_t k = rast_shade_index(r * sz);
        // Shade in two lanes: each product stays below 2^14.
        uint32_t rb = ((col & 0xFF00FF) * k >> 6) & 0xFF00FF;
        uint32_t g = ((col & 0xFF00) * k >> 6) & 0xFF00;
        if (FOG) {
            const uint32_t f = S.rast_fog_table[rast_fog_index(r * 64.0f)];
            if (f) {
                // c x (256 - f) + fog x f stays below 2^16 in each lane.
                const uint32_t fr = (uint32_t)S.rast_fog_rgb[0], fg = (uint32_t)S.rast_fog_rgb[1],
                               fb = (uint32_t)S.rast_fog_rgb[2];
                rb = ((rb * (256 - f) + ((fr << 16 | fb) * f)) >> 8) & 0xFF00FF;
                g = ((g * (256 - f) + ((fg << 8) * f)) >> 8) & 0xFF00;
            }
        }
        uint32_t cr = rb >> 16, cg = g >> 8, cb = rb & 0xFF;
        if (BAL) {
            cr = (cr * (uint32_t)S.rast_bal_rgb[0]) >> 8;
            cg = (cg * (uint32_t)S.rast_bal_rgb[1]) >> 8;
            cb = (cb * (uint32_t)S.rast_bal_rgb[2]) >> 8;
        }
        if (FADE) {
            const uint32_t kf = (uint32_t)S.rast_fade_keep, wf = (uint32_t)S.rast_fade_weight;
            cr = (cr * kf + (uint32_t)S.rast_fade_rgb[0] * wf) >> 8;
            cg = (cg * kf + (uint32_t)S.rast_fade_rgb[1] * wf) >> 8;
            cb = (cb * kf + (uint32_t)S.rast_fade_rgb[2] * wf) >> 8;
        }
        uint32_t out = cr << 16 | cg << 8 | cb;
        if (BLEND != BL_NONE) {
            const uint32_t d = T.picture[p];
            bool alpha = BLEND == BL_ALPHA;
            if (BLEND == BL_PEN) alpha = tx == (uint32_t)S.rast_alpha_pen;
            if (alpha) {
                const uint32_t ka = (uint32_t)S.rast_alpha_keep, wa = (uint32_t)S.rast_alpha_weight;
                cr = (cr * ka + (d >> 16 & 0xFF) * wa) >> 8;
                cg = (cg * ka + (d >> 8 & 0xFF) * wa) >> 8;
                cb = (cb * ka + (d & 0xFF) * wa) >> 8;
                out = cr << 16 | cg << 8 | cb;
            } else if (BLEND == BL_HALF || T.blend) {
                // (c + d) >> 1 in each channel.
                out = (out & d) + (((out ^ d) & 0xFEFEFE) >> 1);
            }
        }
        T.picture[p] = out;
        T.prio[p] = (uint8_t)((T.prio[p] & 0xFE) | T.poc);
    }
}

// The depth pass: stencil, then the nearest w with its entry and group.
template <bool STENCIL>
void rast_span_depth(const RastTri &T, int32_t p, int32_t n, float w, float uz, float vz, float) {
    const int32_t end = p + n;
    for (; p < end; p++, w += T.dw, uz += T.du, vz += T.dv) {
        if (STENCIL) {
            const float r = 1.0f / w;
            const uint32_t U = (uint32_t)rast_trunc_coord(r * uz);
            const uint32_t V = (uint32_t)rast_trunc_coord(r * vz);
            const uint32_t word = ((V << 6) | (U >> 4)) & 0x1FFFF;
            if (!((T.stencil[word] >> (15 - (U & 15))) & 1)) continue;
        }
        if (w > rast_depth_nearest[p]) {
            rast_depth_nearest[p] = w;
            rast_depth_id[p] = T.id;
            rast_depth_group[p] = T.group;
        }
    }
}

// Seam-test mode 3: brightens what lies beneath (stencil applies).
template <bool STENCIL>
void rast_span_seam3(const RastTri &T, int32_t p, int32_t n, float w, float uz, float vz, float) {
    const int32_t end = p + n;
    for (; p < end; p++, w += T.dw, uz += T.du, vz += T.dv) {
        if (STENCIL) {
            const float r = 1.0f / w;
            const uint32_t U = (uint32_t)rast_trunc_coord(r * uz);
            const uint32_t V = (uint32_t)rast_trunc_coord(r * vz);
            const uint32_t word = ((V << 6) | (U >> 4)) & 0x1FFFF;
            if (!((T.stencil[word] >> (15 - (U & 15))) & 1)) continue;
        }
        const uint32_t d = T.picture[p];
        uint32_t c = d == 0xFF00FF ? 0x202020 : (d & 0xFF) * 0x010101u + 0x202020;
        T.picture[p] = c > 0xFFFFFF ? 0xFFFFFF : c;
    }
}

// The other seam-test modes: a flat identifying colour.
void rast_span_seam_flat(const RastTri &T, int32_t p, int32_t n, float, float, float, float) {
    for (int32_t i = 0; i < n; i++) T.picture[p + i] = (uint32_t)T.seam_colour;
}

template <int BLEND, bool STENCIL, bool FOG, bool BAL>
constexpr SpanFn rast_pick_fade(bool fade) {
    return fade ? rast_span<BLEND, STENCIL, FOG, BAL, true> : rast_span<BLEND, STENCIL, FOG, BAL, false>;
}
template <int BLEND, bool STENCIL, bool FOG>
constexpr SpanFn rast_pick_bal(bool bal, bool fade) {
    return bal ? rast_pick_fade<BLEND, STENCIL, FOG, true>(fade) : rast_pick_fade<BLEND, STENCIL, FOG, false>(fade);
}
template <int BLEND, bool STENCIL>
constexpr SpanFn rast_pick_fog(bool fog, bool bal, bool fade) {
    return fog ? rast_pick_bal<BLEND, STENCIL, true>(bal, fade) : rast_pick_bal<BLEND, STENCIL, false>(bal, fade);
}
template <int BLEND>
constexpr SpanFn rast_pick_stencil(bool stencil, bool fog, bool bal, bool fade) {
    return stencil ? rast_pick_fog<BLEND, true>(fog, bal, fade) : rast_pick_fog<BLEND, false>(fog, bal, fade);
}
SpanFn rast_pick(int blend, bool stencil, bool fog, bool bal, bool fade) {
    switch (blend) {
    case BL_HALF: return rast_pick_stencil<BL_HALF>(stencil, fog, bal, fade);
    case BL_ALPHA: return rast_pick_stencil<BL_ALPHA>(stencil, fog, bal, fade);
    case BL_PEN: return rast_pick_stencil<BL_PEN>(stencil, fog, bal, fade);
    default: return rast_pick_stencil<BL_NONE>(stencil, fog, bal, fade);
    }
}

}  // namespace

void rast_draw_triangle(const PolygonRecord *poly, int ia, int ib, int ic) {
    const RasterState &S = rast_state;
    const FrameRecord *fr = S.rast_frame;
    if (!fr || !S.rast_picture || !S.rast_prio_map) return;
    rast_read_model_switches();
    if (rast_hidemodel >= 0 && rast_hidemodel == poly->model) return;
    if (rast_onlymodel >= 0 && rast_onlymodel != poly->model) return;

    RastTri T;
    SpanFn span;
    const int32_t seam = rast_seamtest > 0 || rast_seamtest < -1 ? rast_seamtest : 0;
    if (seam == 3) {
        if (rast_seammodel >= 0 ? poly->model != rast_seammodel : !(poly->blend || poly->alpha)) return;
        span = poly->stencil ? rast_span_seam3<true> : rast_span_seam3<false>;
    } else if (seam != 0) {
        span = rast_span_seam_flat;
        T.seam_colour = seam == 2 ? (int32_t)((((uint32_t)poly->entry << 12) & 0xFFF000) | ((poly->zkey >> 9) & 0xFFF))
                                  : (int32_t)(poly->zkey & 0xFFFFFF);
    } else if (rast_depth_pass && rast_exact_depth_on.load(std::memory_order_relaxed) == 1) {
        span = poly->stencil ? rast_span_depth<true> : rast_span_depth<false>;
    } else {
        if (!geo_rom3d.texel_rom || !geo_rom3d.tile_map || !geo_rom3d.tile_flags) return;
        int blend;
        if (S.rast_alpha_keep != 255)
            blend = poly->alpha ? BL_ALPHA : BL_PEN;
        else
            blend = poly->blend ? BL_HALF : BL_NONE;
        span = rast_pick(blend, poly->stencil != 0, S.rast_fog_used && poly->fog_on, S.rast_bal_on != 0,
                         S.rast_fade_keep != 255);
    }
    T.palette = fr->palette;
    T.stencil = fr->stencil;
    T.tile_map = geo_rom3d.tile_map;
    T.tile_flags = geo_rom3d.tile_flags;
    T.texel = geo_rom3d.texel_rom;
    T.picture = S.rast_picture;
    T.prio = S.rast_prio_map;
    T.tbase = (uint32_t)poly->tbase;
    T.poc = (uint32_t)poly->poc;
    T.blend = poly->blend;
    T.depth_test = seam == 0 && !rast_depth_pass && rast_exact_depth_on.load(std::memory_order_relaxed) == 1;
    T.id = (uint16_t)((poly->entry & 0x3FFF) + 1);
    T.group = (uint8_t)(poly->zkey >> 21);
    T.tol = rast_depth_tol;
    const uint32_t cmode = (uint32_t)poly->cmode & 7;
    static const uint8_t cm_base[8] = {0, 0, 0xE0, 0xE0, 0xEC, 0xEC, 0xEC, 0xEC};
    static const uint8_t cm_shift[8] = {0, 0, 4, 0, 6, 4, 2, 0};
    static const uint8_t cm_mask[8] = {0xFF, 0xFF, 15, 15, 3, 3, 3, 3};
    T.cbase = (uint32_t)poly->color + cm_base[cmode];
    T.cshift = cm_shift[cmode];
    T.cmask = cm_mask[cmode];

    // Top to bottom by screen y; a swap only when the first is strictly lower.
    const float *A = poly->verts[ia], *B = poly->verts[ib], *C = poly->verts[ic];
    const float *t;
    if (A[1] > B[1]) t = A, A = B, B = t;
    if (B[1] > C[1]) t = B, B = C, C = t;
    if (A[1] > B[1]) t = A, A = B, B = t;
    const float xA = A[0], yA = A[1], xB = B[0], yB = B[1], xC = C[0], yC = C[1];
    const float det = (xB - xA) * (yC - yA) - (xC - xA) * (yB - yA);
    if (det == 0.0f || det != det) return;
    float dx[4], dy[4];
    for (int q = 0; q < 4; q++) {
        const float qa = A[2 + q], qb = B[2 + q], qc = C[2 + q];
        dx[q] = ((yC - yA) * (qb - qa) - (yB - yA) * (qc - qa)) / det;
        dy[q] = ((qc - qa) * (xB - xA) - (qb - qa) * (xC - xA)) / det;
    }
    T.dw = dx[0];
    T.du = dx[1];
    T.dv = dx[2];
    T.ds = dx[3];

    // Rows: window rows 0..479 that land inside the window and the picture.
    const float ry0 = yA - 0.5f, ry1 = yC - 0.5f;
    if (!(ry0 <= ry1)) return;   // NaN
    const int32_t vpx = poly->vp[0], vpy = poly->vp[1], offx = poly->off[0], offy = poly->off[1];
    int32_t y0 = rast_ceil_limited(ry0, 480.0f), y1 = rast_ceil_limited(ry1, 480.0f);
    const int32_t row_lo = vpy + offy - 240, row_hi = vpy + offy + 240;   // picture rows 0..479
    if (y0 < 0) y0 = 0;
    if (y0 < row_lo) y0 = row_lo;
    if (y1 > 480) y1 = 480;
    if (y1 > 2 * vpy) y1 = 2 * vpy;
    if (y1 > row_hi) y1 = row_hi;
    const int32_t col_lo_w = vpx - offx - 320, col_hi_w = vpx - offx + 320;   // picture columns 0..639
    int32_t cmin = 0, cmax = 640;
    if (cmin < col_lo_w) cmin = col_lo_w;
    if (cmax > 2 * vpx) cmax = 2 * vpx;
    if (cmax > col_hi_w) cmax = col_hi_w;
    if (cmin >= cmax) return;
    const int32_t pic_dx = 320 - vpx + offx, pic_dy = 240 - vpy - offy;

    const float lx = xC - xA, ly = yC - yA;
    for (int32_t y = y0; y < y1; y++) {
        const float ty = (float)y + 0.5f;
        const float xr = xA + lx * (ty - yA) / ly;
        float xl;
        if (ty < yB)
            xl = yA == yB ? xB : xA + (xB - xA) * (ty - yA) / (yB - yA);
        else
            xl = yC == yB ? xB : xB + (xC - xB) * (ty - yB) / (yC - yB);
        const float lo = (xl < xr ? xl : xr) - 0.5f, hi = (xl < xr ? xr : xl) - 0.5f;
        if (!(lo <= hi)) continue;   // NaN
        int32_t x0 = rast_ceil_limited(lo, 640.0f), x1 = rast_ceil_limited(hi, 640.0f);
        if (x0 < cmin) x0 = cmin;
        if (x1 > cmax) x1 = cmax;
        if (x0 >= x1) continue;
        const float fx = (float)x0 + 0.5f - xA, fy = ty - yA;
        const int32_t p = (y + pic_dy) * RAST_WIDTH + x0 + pic_dx;
        span(T, p, x1 - x0, A[2] + dx[0] * fx + dy[0] * fy, A[3] + dx[1] * fx + dy[1] * fy,
             A[4] + dx[2] * fx + dy[2] * fy, A[5] + dx[3] * fx + dy[3] * fy);
    }
}
