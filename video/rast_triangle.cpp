// Triangle scan conversion. Rows are sampled at their centres (y + 0.5) and
// spans cover the columns whose centres lie in [left edge, right edge), so
// shared edges are drawn exactly once. Along a span, pixel i takes the start
// value plus i column steps (computed afresh, four pixels at a time, rather
// than summed pixel after pixel, so no rounding builds up). Every row, span, shade and fog limit
// is applied in float before any conversion to an integer: a NaN or huge
// vertex gives an empty span (or a shade or fog index of 0) and never a loop
// or a write outside the picture. The pixel loops are specialised per
// triangle on the features in use; nothing is allocated.
#include "video/rast_triangle.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "video/geo_roms.h"

RasterState rast_state;
float rast_depth_nearest[RAST_PIXELS];
uint16_t rast_depth_id[RAST_PIXELS];
uint8_t rast_depth_group[RAST_PIXELS];
std::atomic<int32_t> rast_exact_depth_on{-1};
float rast_depth_tol = 0.98f;
int32_t rast_depth_pass;
int32_t rast_seamtest = -1;

// The eight-lane path: -1 until the processor has been asked. Atomic, as
// either the worker or the main thread may be the first to draw.
static std::atomic<int32_t> rast_wide{-1};

static inline int32_t rast_wide_supported() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    return 0;
#endif
}

static inline bool rast_wide_on() {
    int32_t w = rast_wide.load(std::memory_order_relaxed);
    if (w < 0) {
        w = rast_wide_supported();
        rast_wide.store(w, std::memory_order_relaxed);
    }
    return w == 1;
}

int rast_use_wide(int on) {
    const int32_t w = on ? rast_wide_supported() : 0;
    rast_wide.store(w, std::memory_order_relaxed);
    return w;
}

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
// the conversion never overflows. NaN must be ruled out by the caller. In
// that range the truncated value converts back exactly, so one compare
// finishes the ceiling.
static inline int32_t rast_ceil_limited(float v, float limit) {
    if (v < -1.0f) v = -1.0f;
    if (v > limit + 1.0f) v = limit + 1.0f;
    int32_t t = (int32_t)v;   // toward zero: already the ceiling below 0
    if ((float)t < v) t++;
    return t;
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

// What one triangle's loops need, gathered once per triangle.
struct RastTri {
    float dw, du, dv;                 // per-column steps of w, u/z, v/z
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
    uint32_t seam_colour;             // seam-test modes other than 3
};

// The triangle's rows: vertices top to bottom, the values at A and their
// gradients, the rows and columns to visit, and the window's placement.
struct RastEdges {
    float xA, yA, xB, yB, xC, yC;
    float q[4], dx[4], dy[4];
    int32_t y0, y1, cmin, cmax, pic_dx, pic_dy;
};

// Columns [x0, x1) of window row y; false for an empty span. The edges are
// evaluated as written (product, then quotient) so that a centre exactly on
// an edge is decided exactly.
__attribute__((always_inline)) inline bool rast_row(const RastEdges &E, int32_t y, int32_t *x0, int32_t *x1) {
    const float ty = (float)y + 0.5f;
    const float xr = E.xA + (E.xC - E.xA) * (ty - E.yA) / (E.yC - E.yA);
    float xl;
    if (ty < E.yB)
        xl = E.yA == E.yB ? E.xB : E.xA + (E.xB - E.xA) * (ty - E.yA) / (E.yB - E.yA);
    else
        xl = E.yC == E.yB ? E.xB : E.xB + (E.xC - E.xB) * (ty - E.yB) / (E.yC - E.yB);
    const float lo = (xl < xr ? xl : xr) - 0.5f, hi = (xl < xr ? xr : xl) - 0.5f;
    if (!(lo <= hi)) return false;   // NaN
    int32_t a = rast_ceil_limited(lo, 640.0f), b = rast_ceil_limited(hi, 640.0f);
    if (a < E.cmin) a = E.cmin;
    if (b > E.cmax) b = E.cmax;
    *x0 = a;
    *x1 = b;
    return a < b;
}

// The spans of window rows y .. y + 3 as rast_row gives them: bit i of the
// result set when row y + i has a non-empty span [x0[i], x1[i]). The four
// rows are computed together, each lane with the same operations in the
// same order as rast_row, so the results are identical.
#if defined(__SSE2__)
__attribute__((always_inline)) inline uint32_t rast_rows4(const RastEdges &E, int32_t y, int32_t x0[4], int32_t x1[4]) {
    const __m128 ty = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(y), _mm_setr_epi32(0, 1, 2, 3))),
                                 _mm_set1_ps(0.5f));
    const __m128 xA = _mm_set1_ps(E.xA), yA = _mm_set1_ps(E.yA), xB = _mm_set1_ps(E.xB), yB = _mm_set1_ps(E.yB);
    const __m128 xr = _mm_add_ps(
        xA, _mm_div_ps(_mm_mul_ps(_mm_set1_ps(E.xC - E.xA), _mm_sub_ps(ty, yA)), _mm_set1_ps(E.yC - E.yA)));
    const __m128 top = E.yA == E.yB ? xB
                                    : _mm_add_ps(xA, _mm_div_ps(_mm_mul_ps(_mm_set1_ps(E.xB - E.xA), _mm_sub_ps(ty, yA)),
                                                                _mm_set1_ps(E.yB - E.yA)));
    const __m128 bottom = E.yC == E.yB ? xB
                                       : _mm_add_ps(xB, _mm_div_ps(_mm_mul_ps(_mm_set1_ps(E.xC - E.xB), _mm_sub_ps(ty, yB)),
                                                                   _mm_set1_ps(E.yC - E.yB)));
    const __m128 above = _mm_cmplt_ps(ty, yB);
    const __m128 xl = _mm_or_ps(_mm_and_ps(above, top), _mm_andnot_ps(above, bottom));
    // min/max pick their second operand on a NaN, as the comparisons in rast_row do.
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 lo = _mm_sub_ps(_mm_min_ps(xl, xr), half), hi = _mm_sub_ps(_mm_max_ps(xr, xl), half);
    const __m128 ordered = _mm_cmple_ps(lo, hi);   // false on a NaN
    // rast_ceil_limited, four at once.
    auto ceil4 = [](__m128 v) {
        v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1.0f)), _mm_set1_ps(641.0f));
        const __m128i t = _mm_cvttps_epi32(v);
        return _mm_sub_epi32(t, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(t), v)));
    };
    __m128i a = ceil4(lo), b = ceil4(hi);
    const __m128i cmin = _mm_set1_epi32(E.cmin), cmax = _mm_set1_epi32(E.cmax);
    const __m128i below = _mm_cmpgt_epi32(cmin, a), beyond = _mm_cmpgt_epi32(b, cmax);
    a = _mm_or_si128(_mm_and_si128(below, cmin), _mm_andnot_si128(below, a));
    b = _mm_or_si128(_mm_and_si128(beyond, cmax), _mm_andnot_si128(beyond, b));
    _mm_store_si128((__m128i *)x0, a);
    _mm_store_si128((__m128i *)x1, b);
    const __m128i some = _mm_and_si128(_mm_castps_si128(ordered), _mm_cmplt_epi32(a, b));
    return (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(some));
}
#else
inline uint32_t rast_rows4(const RastEdges &E, int32_t y, int32_t x0[4], int32_t x1[4]) {
    uint32_t rows = 0;
    for (int i = 0; i < 4; i++) rows |= (uint32_t)rast_row(E, y + i, &x0[i], &x1[i]) << i;
    return rows;
}
#endif

// Start values at the centre of column x0 of row y.
__attribute__((always_inline)) inline void rast_start(const RastEdges &E, int32_t y, int32_t x0, float v[4]) {
    const float fx = (float)x0 + 0.5f - E.xA, fy = (float)y + 0.5f - E.yA;
    for (int i = 0; i < 4; i++) v[i] = E.q[i] + E.dx[i] * fx + E.dy[i] * fy;
}

inline bool rast_stencil_clear(const uint16_t *stencil, uint32_t U, uint32_t V) {
    const uint32_t word = ((V << 6) | (U >> 4)) & 0x1FFFF;
    return !((stencil[word] >> (15 - (U & 15))) & 1);
}

// Four pixels' perspective values at once: U, V (the texture-coordinate
// rule: truncation, the most negative integer when out of range or NaN),
// the shade index (0..63) and the fog depth index (0..8191), both limited in
// float with NaN giving 0. The inputs are the per-pixel sums of the span
// loop, so the results equal the one-pixel-at-a-time forms exactly.
struct RastLanes {
    alignas(16) float w[4];
    alignas(16) int32_t U[4], V[4], k[4], j[4];
};

// Fills the lanes of span pixels i0 .. i0 + 3 from the values q at the
// span's first pixel and the column steps d (w, u/z, v/z, shade/z): pixel i
// takes q + i d, computed afresh rather than summed pixel after pixel.
#if defined(__SSE2__)
using RastQuad = __m128;
__attribute__((always_inline)) inline RastQuad rast_quad_load(const float v[4]) { return _mm_loadu_ps(v); }
// q + dx fx + dy fy for all four values at once.
__attribute__((always_inline)) inline RastQuad rast_quad_at(RastQuad q, RastQuad dx, RastQuad dy, float fx, float fy) {
    return _mm_add_ps(_mm_add_ps(q, _mm_mul_ps(dx, _mm_set1_ps(fx))), _mm_mul_ps(dy, _mm_set1_ps(fy)));
}
__attribute__((always_inline)) inline void rast_lanes(RastLanes &L, RastQuad q, RastQuad d, int32_t i0) {
    const __m128 zero = _mm_setzero_ps(), k_max = _mm_set1_ps(63.0f), j_max = _mm_set1_ps(8191.0f);
    const __m128 idx = _mm_add_ps(_mm_set1_ps((float)i0), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
    const __m128 W = _mm_add_ps(_mm_shuffle_ps(q, q, 0x00), _mm_mul_ps(idx, _mm_shuffle_ps(d, d, 0x00)));
    const __m128 Uz = _mm_add_ps(_mm_shuffle_ps(q, q, 0x55), _mm_mul_ps(idx, _mm_shuffle_ps(d, d, 0x55)));
    const __m128 Vz = _mm_add_ps(_mm_shuffle_ps(q, q, 0xAA), _mm_mul_ps(idx, _mm_shuffle_ps(d, d, 0xAA)));
    const __m128 Sz = _mm_add_ps(_mm_shuffle_ps(q, q, 0xFF), _mm_mul_ps(idx, _mm_shuffle_ps(d, d, 0xFF)));
    const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), W);
    _mm_store_ps(L.w, W);
    // cvttps2dq gives 0x80000000 for NaN and for values outside the 32-bit
    // range: exactly the coordinate rule.
    _mm_store_si128((__m128i *)L.U, _mm_cvttps_epi32(_mm_mul_ps(r, Uz)));
    _mm_store_si128((__m128i *)L.V, _mm_cvttps_epi32(_mm_mul_ps(r, Vz)));
    // max(x, 0) gives its second operand, 0, when x is NaN.
    const __m128 k = _mm_min_ps(_mm_max_ps(_mm_mul_ps(r, Sz), zero), k_max);
    const __m128 j = _mm_min_ps(_mm_max_ps(_mm_mul_ps(r, _mm_set1_ps(64.0f)), zero), j_max);
    _mm_store_si128((__m128i *)L.k, _mm_cvttps_epi32(k));
    _mm_store_si128((__m128i *)L.j, _mm_cvttps_epi32(j));
}
#else
struct RastQuad {
    float v[4];
};
inline RastQuad rast_quad_load(const float v[4]) { return {{v[0], v[1], v[2], v[3]}}; }
inline RastQuad rast_quad_at(RastQuad q, RastQuad dx, RastQuad dy, float fx, float fy) {
    RastQuad o;
    for (int i = 0; i < 4; i++) o.v[i] = q.v[i] + dx.v[i] * fx + dy.v[i] * fy;
    return o;
}
inline void rast_lanes(RastLanes &L, RastQuad q, RastQuad d, int32_t i0) {
    for (int i = 0; i < 4; i++) {
        const float x = (float)(i0 + i);
        const float w = q.v[0] + x * d.v[0];
        const float r = 1.0f / w;
        L.w[i] = w;
        L.U[i] = rast_trunc_coord(r * (q.v[1] + x * d.v[1]));
        L.V[i] = rast_trunc_coord(r * (q.v[2] + x * d.v[2]));
        L.k[i] = (int32_t)rast_shade_index(r * (q.v[3] + x * d.v[3]));
        L.j[i] = (int32_t)rast_fog_index(r * 64.0f);
    }
}
#endif

enum { BL_NONE, BL_HALF, BL_ALPHA, BL_PEN };

// The per-channel colour steps of four pixels at once: shade c k >> 6, fog
// (c (256 - f) + fog f) >> 8 (f = 0 leaves c as it is), balance c b >> 8 and
// fade (c keep + fade weight) >> 8. Every intermediate stays below 2^16, so
// 16-bit lanes give exactly the one-channel-at-a-time results.
struct RastColour {
    uint32_t fog_rgb, bal_rgb, fade_rgb16[3], fade_keep;
};

#if defined(__SSE2__)
// Each 32-bit lane of v (below 2^16) repeated over the four 16-bit channel
// lanes of its pixel: pixels 0 and 1 in lo, 2 and 3 in hi.
__attribute__((always_inline)) inline void rast_spread(__m128i v, __m128i *lo, __m128i *hi) {
    const __m128i w = _mm_packs_epi32(v, v);      // v0 v1 v2 v3 (16-bit), twice
    const __m128i d = _mm_unpacklo_epi16(w, w);   // v0 v0 v1 v1 v2 v2 v3 v3
    *lo = _mm_unpacklo_epi32(d, d);
    *hi = _mm_unpackhi_epi32(d, d);
}

template <bool FOG, bool BAL, bool FADE>
__attribute__((always_inline)) inline void rast_colour4(const RastColour &C, const uint32_t col[4],
                                                       const int32_t k[4], const uint32_t f[4], uint32_t out[4]) {
    const __m128i zero = _mm_setzero_si128();
    // The colours and fog weights were stored one by one: built from
    // scalars, as a wide load from four narrow stores would stall.
    const __m128i c = _mm_setr_epi32((int)col[0], (int)col[1], (int)col[2], (int)col[3]);
    __m128i lo = _mm_unpacklo_epi8(c, zero), hi = _mm_unpackhi_epi8(c, zero);
    __m128i klo, khi;
    rast_spread(_mm_load_si128((const __m128i *)k), &klo, &khi);
    lo = _mm_srli_epi16(_mm_mullo_epi16(lo, klo), 6);
    hi = _mm_srli_epi16(_mm_mullo_epi16(hi, khi), 6);
    if (FOG) {
        __m128i flo, fhi;
        rast_spread(_mm_setr_epi32((int)f[0], (int)f[1], (int)f[2], (int)f[3]), &flo, &fhi);
        const __m128i fog = _mm_unpacklo_epi8(_mm_set1_epi32((int)C.fog_rgb), zero);
        const __m128i n256 = _mm_set1_epi16(256);
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, _mm_sub_epi16(n256, flo)), _mm_mullo_epi16(fog, flo)), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, _mm_sub_epi16(n256, fhi)), _mm_mullo_epi16(fog, fhi)), 8);
    }
    if (BAL) {
        const __m128i b = _mm_unpacklo_epi8(_mm_set1_epi32((int)C.bal_rgb), zero);
        lo = _mm_srli_epi16(_mm_mullo_epi16(lo, b), 8);
        hi = _mm_srli_epi16(_mm_mullo_epi16(hi, b), 8);
    }
    if (FADE) {
        const __m128i keep = _mm_set1_epi16((short)C.fade_keep);
        const __m128i add = _mm_setr_epi16((short)C.fade_rgb16[2], (short)C.fade_rgb16[1], (short)C.fade_rgb16[0], 0,
                                           (short)C.fade_rgb16[2], (short)C.fade_rgb16[1], (short)C.fade_rgb16[0], 0);
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, keep), add), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, keep), add), 8);
    }
    // Every channel is now at most 255; the top byte is cleared.
    const __m128i o = _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0xFFFFFF));
    _mm_store_si128((__m128i *)out, o);
}
#else
template <bool FOG, bool BAL, bool FADE>
inline void rast_colour4(const RastColour &C, const uint32_t col[4], const int32_t k[4], const uint32_t f[4],
                         uint32_t out[4]) {
    for (int i = 0; i < 4; i++) {
        uint32_t ch[3];
        for (int j = 0; j < 3; j++) {
            const uint32_t sh = 16 - 8 * j;
            uint32_t x = ((col[i] >> sh) & 0xFF) * (uint32_t)k[i] >> 6;
            if (FOG) x = (x * (256 - f[i]) + ((C.fog_rgb >> sh) & 0xFF) * f[i]) >> 8;
            if (BAL) x = (x * ((C.bal_rgb >> sh) & 0xFF)) >> 8;
            if (FADE) x = (x * C.fade_keep + C.fade_rgb16[j]) >> 8;
            ch[j] = x;
        }
        out[i] = ch[0] << 16 | ch[1] << 8 | ch[2];
    }
}
#endif

// Four opaque pixels stored together, their four marks in one word.
__attribute__((always_inline)) inline void rast_store4(uint32_t *picture, uint8_t *prio, int32_t p0,
                                                       const uint32_t out[4], uint32_t poc) {
    memcpy(&picture[p0], out, 16);
    uint32_t marks;
    memcpy(&marks, &prio[p0], 4);
    marks = (marks & 0xFEFEFEFEu) | (poc & 0xFF) * 0x01010101u;
    memcpy(&prio[p0], &marks, 4);
}

// One pixel of colour o (texel tx) over picture[p]: alpha-blended (always
// with BL_ALPHA, for the alpha pen with BL_PEN), else halved with what is
// there when half, else as it is; and its priority mark.
template <int BLEND>
__attribute__((always_inline)) inline void rast_store1(uint32_t *picture, uint8_t *prio, int32_t p, uint32_t o,
                                                       uint32_t tx, bool half, uint32_t alpha_k, uint32_t alpha_w,
                                                       uint32_t alpha_pen, uint32_t poc) {
    if (BLEND != BL_NONE) {
        const uint32_t d = picture[p];
        bool alpha = BLEND == BL_ALPHA;
        if (BLEND == BL_PEN) alpha = tx == alpha_pen;
        if (alpha) {
            const uint32_t cr = (((o >> 16) & 0xFF) * alpha_k + (d >> 16 & 0xFF) * alpha_w) >> 8;
            const uint32_t cg = (((o >> 8) & 0xFF) * alpha_k + (d >> 8 & 0xFF) * alpha_w) >> 8;
            const uint32_t cb = ((o & 0xFF) * alpha_k + (d & 0xFF) * alpha_w) >> 8;
            o = cr << 16 | cg << 8 | cb;
        } else if (half) {
            // (c + d) >> 1 in each channel.
            o = (o & d) + (((o ^ d) & 0xFEFEFE) >> 1);
        }
    }
    picture[p] = o;
    prio[p] = (uint8_t)((prio[p] & 0xFE) | poc);
}

using TriFn = void (*)(const RastTri &, const RastEdges &);

// The drawing loops of one triangle. Everything the pixel loop reads is held
// in locals, so that the picture and priority-map stores (a byte store may
// alias anything) force no reloads. Pixels go four at a time: their texels
// are fetched one by one, their colours computed together, then the pixels
// that passed stencil and depth are blended and stored in order.
template <int BLEND, bool STENCIL, bool FOG, bool BAL, bool FADE>
void rast_tri(const RastTri &T, const RastEdges &edges) {
    const RasterState &S = rast_state;
    const RastEdges E = edges;   // a local copy: the stores below cannot touch it
    const uint32_t *const palette = T.palette;
    const uint16_t *const stencil = T.stencil;
    const uint32_t *const tile_map = T.tile_map;
    const uint8_t *const tile_flags = T.tile_flags;
    const uint8_t *const texel = T.texel;
    uint32_t *const picture = T.picture;
    uint8_t *const prio = T.prio;
    const uint32_t tbase = T.tbase, cbase = T.cbase, cshift = T.cshift, cmask = T.cmask, poc = T.poc;
    const bool half = BLEND == BL_HALF || T.blend;
    const bool depth_test = T.depth_test != 0;
    const uint16_t my_id = T.id;
    const uint8_t my_group = T.group;
    const float tol = T.tol;
    const uint8_t *const fog_table = S.rast_fog_table;
    RastColour C;
    C.fog_rgb = (uint32_t)S.rast_fog_rgb[0] << 16 | (uint32_t)S.rast_fog_rgb[1] << 8 | (uint32_t)S.rast_fog_rgb[2];
    C.bal_rgb = (uint32_t)S.rast_bal_rgb[0] << 16 | (uint32_t)S.rast_bal_rgb[1] << 8 | (uint32_t)S.rast_bal_rgb[2];
    C.fade_keep = (uint32_t)S.rast_fade_keep;
    for (int j = 0; j < 3; j++) C.fade_rgb16[j] = (uint32_t)S.rast_fade_rgb[j] * (uint32_t)S.rast_fade_weight;
    const uint32_t alpha_k = (uint32_t)S.rast_alpha_keep, alpha_w = (uint32_t)S.rast_alpha_weight;
    const uint32_t alpha_pen = (uint32_t)S.rast_alpha_pen;
    // The tile of the last pixel: most spans stay inside one tile.
    uint32_t last_pos = 0xFFFFFFFFu, base = 0, flip_u = 0, flip_v = 0;
    bool swap = false;
    const RastQuad q = rast_quad_load(E.q), qdx = rast_quad_load(E.dx), qdy = rast_quad_load(E.dy);

    for (int32_t y4 = E.y0; y4 < E.y1; y4 += 4) {
      alignas(16) int32_t xs[4], xe[4];
      uint32_t rows = rast_rows4(E, y4, xs, xe);
      if (E.y1 - y4 < 4) rows &= (1u << (E.y1 - y4)) - 1;
      for (; rows; rows &= rows - 1) {
        const int32_t y = y4 + __builtin_ctz(rows), x0 = xs[y - y4], x1 = xe[y - y4];
        // The values at the centre of the span's first column.
        const RastQuad v = rast_quad_at(q, qdx, qdy, (float)x0 + 0.5f - E.xA, (float)y + 0.5f - E.yA);
        const int32_t row = (y + E.pic_dy) * RAST_WIDTH + E.pic_dx;
        for (int32_t n = 0, count = x1 - x0; n < count; n += 4) {
            RastLanes L;
            rast_lanes(L, v, qdx, n);
            const int m = count - n < 4 ? count - n : 4;
            const int32_t p0 = row + x0 + n;
            alignas(16) uint32_t tx[4] = {}, col[4] = {}, f[4] = {}, out[4];
            uint32_t live = 0;   // bit i: pixel i passed stencil and depth
            // Unrolled, so that the four colours stay in registers.
#pragma GCC unroll 4
            for (int i = 0; i < 4; i++) {
                if (i >= m) break;
                const uint32_t U = (uint32_t)L.U[i], V = (uint32_t)L.V[i];
                if (STENCIL && rast_stencil_clear(stencil, U, V)) continue;
                if (depth_test) {
                    const int32_t p = p0 + i;
                    const uint16_t id = rast_depth_id[p];
                    if (id != 0 && rast_depth_group[p] == my_group && id != my_id &&
                        rast_depth_nearest[p] * tol > L.w[i])
                        continue;
                }
                uint32_t vv = V + tbase, uu = U;
                const uint32_t pos = ((vv << 4) & 0x1FFF00) | ((uu >> 4) & 0xFF);
                if (pos != last_pos) {
                    last_pos = pos;
                    base = tile_map[pos];
                    const uint32_t fl = tile_flags[pos];
                    // The flips as masks to XOR with: bit 0 flips v, bit 1 u.
                    flip_v = (fl & 1) ? 0xFFFFFFFFu : 0;
                    flip_u = (fl & 2) ? 0xFFFFFFFFu : 0;
                    swap = (fl & 4) != 0;
                }
                vv ^= flip_v;
                uu ^= flip_u;
                if (swap) {
                    const uint32_t t = uu;
                    uu = vv;
                    vv = t;
                }
                tx[i] = texel[(base | (uu & 15) | ((vv & 15) << 4)) & 0x1FFFFFF];
                col[i] = palette[(cbase + ((tx[i] >> cshift) & cmask)) & 0x7FFF];
                if (FOG) f[i] = fog_table[L.j[i]];
                live |= 1u << i;
            }
            if (!live) continue;
            rast_colour4<FOG, BAL, FADE>(C, col, L.k, f, out);
            if (BLEND == BL_NONE && live == 15) {
                rast_store4(picture, prio, p0, out, poc);
                continue;
            }
            for (int i = 0; i < m; i++)
                if (live >> i & 1)
                    rast_store1<BLEND>(picture, prio, p0 + i, out[i], tx[i], half, alpha_k, alpha_w, alpha_pen, poc);
        }
      }
    }
}

#if defined(__SSE2__)
// The common case, no stencil and no depth test, in two phases. The first
// walks the spans and writes, for every covered pixel, its picture index,
// texel address, shade index and fog index into small arrays (four or eight
// pixels at a time, in vector registers); the second fetches texels,
// palette entries and fog weights in a tight loop, computes the colours
// four at a time and stores them. Keeping the fetches together lets many of
// them be in flight at once. Every value is the one rast_tri computes.
enum { RAST_BATCH = 256 };

template <int BLEND, bool FOG, bool BAL, bool FADE>
struct RastBatch {
    const uint32_t *palette;
    const uint32_t *tile_map;
    const uint8_t *tile_flags;
    const uint8_t *texel;
    uint32_t *picture;
    uint8_t *prio;
    const uint8_t *fog_table;
    uint32_t cbase, cshift, cmask, poc, alpha_k, alpha_w, alpha_pen;
    bool half;
    RastColour C;
    // The tile of the last pixels: most groups stay inside one tile.
    uint32_t last_pos, base, flip_u, flip_v;
    bool swap;
    int32_t count;
    // Room for a last group of eight past RAST_BATCH and four of padding.
    alignas(32) int32_t bp[RAST_BATCH + 12];   // picture index
    alignas(32) uint32_t bt[RAST_BATCH + 12];  // texel address
    alignas(32) int32_t bk[RAST_BATCH + 12];   // shade index
    alignas(32) int32_t bj[RAST_BATCH + 12];   // fog depth index

    __attribute__((always_inline)) void init(const RastTri &T) {
        const RasterState &S = rast_state;
        palette = T.palette;
        tile_map = T.tile_map;
        tile_flags = T.tile_flags;
        texel = T.texel;
        picture = T.picture;
        prio = T.prio;
        fog_table = S.rast_fog_table;
        cbase = T.cbase, cshift = T.cshift, cmask = T.cmask, poc = T.poc;
        half = BLEND == BL_HALF || T.blend;
        C.fog_rgb = (uint32_t)S.rast_fog_rgb[0] << 16 | (uint32_t)S.rast_fog_rgb[1] << 8 | (uint32_t)S.rast_fog_rgb[2];
        C.bal_rgb = (uint32_t)S.rast_bal_rgb[0] << 16 | (uint32_t)S.rast_bal_rgb[1] << 8 | (uint32_t)S.rast_bal_rgb[2];
        C.fade_keep = (uint32_t)S.rast_fade_keep;
        for (int j = 0; j < 3; j++) C.fade_rgb16[j] = (uint32_t)S.rast_fade_rgb[j] * (uint32_t)S.rast_fade_weight;
        alpha_k = (uint32_t)S.rast_alpha_keep, alpha_w = (uint32_t)S.rast_alpha_weight;
        alpha_pen = (uint32_t)S.rast_alpha_pen;
        last_pos = 0xFFFFFFFFu, base = 0, flip_u = 0, flip_v = 0;
        swap = false;
        count = 0;
    }

    __attribute__((always_inline)) void tile(uint32_t pos) {
        last_pos = pos;
        base = tile_map[pos];
        const uint32_t fl = tile_flags[pos];
        // The flips as masks to XOR with: bit 0 flips v, bit 1 u.
        flip_v = (fl & 1) ? 0xFFFFFFFFu : 0;
        flip_u = (fl & 2) ? 0xFFFFFFFFu : 0;
        swap = (fl & 4) != 0;
    }

    // Texel addresses of m pixels one by one, looking up each new tile.
    __attribute__((always_inline)) void addresses(const uint32_t *pa, const uint32_t *ua, const uint32_t *va, int m) {
        for (int i = 0; i < m; i++) {
            if (pa[i] != last_pos) tile(pa[i]);
            uint32_t a = ua[i] ^ flip_u, b = va[i] ^ flip_v;
            if (swap) {
                const uint32_t t = a;
                a = b;
                b = t;
            }
            bt[count + i] = (base | (a & 15) | ((b & 15) << 4)) & 0x1FFFFFF;
        }
    }

    __attribute__((always_inline)) void flush() {
        // The last group is padded with harmless entries (texel 0, fog 0,
        // shade 0), so that every group fetches four; only m are stored.
        memset(&bt[count], 0, 4 * sizeof bt[0]);
        memset(&bj[count], 0, 4 * sizeof bj[0]);
        memset(&bk[count], 0, 4 * sizeof bk[0]);
        for (int32_t g = 0; g < count; g += 4) {
            const int m = count - g < 4 ? count - g : 4;
            alignas(16) uint32_t tx[4], col[4], f[4], out[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; i++) {
                tx[i] = texel[bt[g + i]];
                col[i] = palette[(cbase + ((tx[i] >> cshift) & cmask)) & 0x7FFF];
                if (FOG) f[i] = fog_table[bj[g + i]];
            }
            rast_colour4<FOG, BAL, FADE>(C, col, &bk[g], f, out);
            const int32_t p0 = bp[g];
            if (BLEND == BL_NONE && m == 4 && bp[g + 3] == p0 + 3) {
                rast_store4(picture, prio, p0, out, poc);
                continue;
            }
            for (int i = 0; i < m; i++)
                rast_store1<BLEND>(picture, prio, bp[g + i], out[i], tx[i], half, alpha_k, alpha_w, alpha_pen, poc);
        }
        count = 0;
    }
};

template <int BLEND, bool FOG, bool BAL, bool FADE>
void rast_tri_batch(const RastTri &T, const RastEdges &edges) {
    const RastEdges E = edges;
    RastBatch<BLEND, FOG, BAL, FADE> B;
    B.init(T);
    const __m128i tbase4 = _mm_set1_epi32((int)T.tbase), lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i m15 = _mm_set1_epi32(15), mpos_v = _mm_set1_epi32(0x1FFF00), mpos_u = _mm_set1_epi32(0xFF);
    const __m128i mtex = _mm_set1_epi32(0x1FFFFFF);
    const __m128 zero = _mm_setzero_ps(), k_max = _mm_set1_ps(63.0f), j_max = _mm_set1_ps(8191.0f);
    const __m128 c64 = _mm_set1_ps(64.0f), one = _mm_set1_ps(1.0f), steps = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    const __m128 q = _mm_loadu_ps(E.q), qdx = _mm_loadu_ps(E.dx), qdy = _mm_loadu_ps(E.dy);
    const __m128 dW = _mm_shuffle_ps(qdx, qdx, 0x00), dU = _mm_shuffle_ps(qdx, qdx, 0x55);
    const __m128 dV = _mm_shuffle_ps(qdx, qdx, 0xAA), dS = _mm_shuffle_ps(qdx, qdx, 0xFF);

    for (int32_t y4 = E.y0; y4 < E.y1; y4 += 4) {
        alignas(16) int32_t xs[4], xe[4];
        uint32_t rows = rast_rows4(E, y4, xs, xe);
        if (E.y1 - y4 < 4) rows &= (1u << (E.y1 - y4)) - 1;
        for (; rows; rows &= rows - 1) {
            const int32_t y = y4 + __builtin_ctz(rows), x0 = xs[y - y4], x1 = xe[y - y4];
            const __m128 v = rast_quad_at(q, qdx, qdy, (float)x0 + 0.5f - E.xA, (float)y + 0.5f - E.yA);
            const __m128 W0 = _mm_shuffle_ps(v, v, 0x00), U0 = _mm_shuffle_ps(v, v, 0x55);
            const __m128 V0 = _mm_shuffle_ps(v, v, 0xAA), S0 = _mm_shuffle_ps(v, v, 0xFF);
            const int32_t row = (y + E.pic_dy) * RAST_WIDTH + E.pic_dx + x0;
            for (int32_t n = 0, span = x1 - x0; n < span; n += 4) {
                const int m = span - n < 4 ? span - n : 4;
                // As rast_lanes: q + i d for pixels n .. n + 3.
                const __m128 idx = _mm_add_ps(_mm_set1_ps((float)n), steps);
                const __m128 r = _mm_div_ps(one, _mm_add_ps(W0, _mm_mul_ps(idx, dW)));
                const __m128i U = _mm_cvttps_epi32(_mm_mul_ps(r, _mm_add_ps(U0, _mm_mul_ps(idx, dU))));
                const __m128i V = _mm_cvttps_epi32(_mm_mul_ps(r, _mm_add_ps(V0, _mm_mul_ps(idx, dV))));
                const __m128 k = _mm_min_ps(_mm_max_ps(_mm_mul_ps(r, _mm_add_ps(S0, _mm_mul_ps(idx, dS))), zero), k_max);
                _mm_storeu_si128((__m128i *)&B.bk[B.count], _mm_cvttps_epi32(k));
                if (FOG) {
                    const __m128 j = _mm_min_ps(_mm_max_ps(_mm_mul_ps(r, c64), zero), j_max);
                    _mm_storeu_si128((__m128i *)&B.bj[B.count], _mm_cvttps_epi32(j));
                }
                _mm_storeu_si128((__m128i *)&B.bp[B.count], _mm_add_epi32(_mm_set1_epi32(row + n), lane));
                __m128i vv = _mm_add_epi32(V, tbase4), uu = U;
                const __m128i pos = _mm_or_si128(_mm_and_si128(_mm_slli_epi32(vv, 4), mpos_v),
                                                 _mm_and_si128(_mm_srli_epi32(uu, 4), mpos_u));
                const int want = (1 << m) - 1;
                const int same =
                    _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(pos, _mm_set1_epi32((int)B.last_pos))));
                if ((same & want) == want) {
                    vv = _mm_xor_si128(vv, _mm_set1_epi32((int)B.flip_v));
                    uu = _mm_xor_si128(uu, _mm_set1_epi32((int)B.flip_u));
                    if (B.swap) {
                        const __m128i t = uu;
                        uu = vv;
                        vv = t;
                    }
                    const __m128i a = _mm_or_si128(_mm_or_si128(_mm_set1_epi32((int)B.base), _mm_and_si128(uu, m15)),
                                                   _mm_slli_epi32(_mm_and_si128(vv, m15), 4));
                    _mm_storeu_si128((__m128i *)&B.bt[B.count], _mm_and_si128(a, mtex));
                } else {
                    alignas(16) uint32_t pa[4], ua[4], va[4];
                    _mm_store_si128((__m128i *)pa, pos);
                    _mm_store_si128((__m128i *)ua, uu);
                    _mm_store_si128((__m128i *)va, vv);
                    B.addresses(pa, ua, va, m);
                }
                B.count += m;
                if (B.count >= RAST_BATCH) B.flush();
            }
        }
    }
    B.flush();
}

#if defined(__x86_64__)
#define RAST_WIDE 1
// The same two phases with eight-lane vectors, for processors with AVX2
// (chosen at run time): eight rows' spans at once and eight pixels of a
// span at once. Each lane does the operations of the four-lane code in the
// same order, so the pictures are identical.
#pragma GCC push_options
#pragma GCC target("avx2")

// rast_ceil_limited, eight at once.
__attribute__((always_inline)) inline __m256i rast_ceil8(__m256 v) {
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(641.0f));
    const __m256i t = _mm256_cvttps_epi32(v);
    return _mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(t), v, _CMP_LT_OQ)));
}

__attribute__((always_inline)) inline uint32_t rast_rows8(const RastEdges &E, int32_t y, int32_t x0[8], int32_t x1[8]) {
    const __m256 ty = _mm256_add_ps(
        _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(y), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
        _mm256_set1_ps(0.5f));
    const __m256 xA = _mm256_set1_ps(E.xA), yA = _mm256_set1_ps(E.yA), xB = _mm256_set1_ps(E.xB),
                 yB = _mm256_set1_ps(E.yB);
    const __m256 xr = _mm256_add_ps(
        xA, _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(E.xC - E.xA), _mm256_sub_ps(ty, yA)), _mm256_set1_ps(E.yC - E.yA)));
    const __m256 top =
        E.yA == E.yB ? xB
                     : _mm256_add_ps(xA, _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(E.xB - E.xA), _mm256_sub_ps(ty, yA)),
                                                       _mm256_set1_ps(E.yB - E.yA)));
    const __m256 bottom =
        E.yC == E.yB ? xB
                     : _mm256_add_ps(xB, _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(E.xC - E.xB), _mm256_sub_ps(ty, yB)),
                                                       _mm256_set1_ps(E.yC - E.yB)));
    const __m256 above = _mm256_cmp_ps(ty, yB, _CMP_LT_OQ);
    const __m256 xl = _mm256_blendv_ps(bottom, top, above);
    // min/max pick their second operand on a NaN, as in the four-lane code.
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 lo = _mm256_sub_ps(_mm256_min_ps(xl, xr), half), hi = _mm256_sub_ps(_mm256_max_ps(xr, xl), half);
    const __m256 ordered = _mm256_cmp_ps(lo, hi, _CMP_LE_OQ);   // false on a NaN
    const __m256i a = _mm256_max_epi32(rast_ceil8(lo), _mm256_set1_epi32(E.cmin));
    const __m256i b = _mm256_min_epi32(rast_ceil8(hi), _mm256_set1_epi32(E.cmax));
    _mm256_store_si256((__m256i *)x0, a);
    _mm256_store_si256((__m256i *)x1, b);
    const __m256i some = _mm256_and_si256(_mm256_castps_si256(ordered), _mm256_cmpgt_epi32(b, a));
    return (uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(some));
}

template <int BLEND, bool FOG, bool BAL, bool FADE>
void rast_tri_batch8(const RastTri &T, const RastEdges &edges) {
    const RastEdges E = edges;
    RastBatch<BLEND, FOG, BAL, FADE> B;
    B.init(T);
    const __m256i tbase8 = _mm256_set1_epi32((int)T.tbase), lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i m15 = _mm256_set1_epi32(15), mpos_v = _mm256_set1_epi32(0x1FFF00), mpos_u = _mm256_set1_epi32(0xFF);
    const __m256i mtex = _mm256_set1_epi32(0x1FFFFFF);
    const __m256 zero = _mm256_setzero_ps(), k_max = _mm256_set1_ps(63.0f), j_max = _mm256_set1_ps(8191.0f);
    const __m256 c64 = _mm256_set1_ps(64.0f), one = _mm256_set1_ps(1.0f);
    const __m256 steps = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
    const __m128 q = _mm_loadu_ps(E.q), qdx = _mm_loadu_ps(E.dx), qdy = _mm_loadu_ps(E.dy);
    const __m256 dW = _mm256_set1_ps(E.dx[0]), dU = _mm256_set1_ps(E.dx[1]);
    const __m256 dV = _mm256_set1_ps(E.dx[2]), dS = _mm256_set1_ps(E.dx[3]);

    for (int32_t y8 = E.y0; y8 < E.y1; y8 += 8) {
        alignas(32) int32_t xs[8], xe[8];
        uint32_t rows = rast_rows8(E, y8, xs, xe);
        if (E.y1 - y8 < 8) rows &= (1u << (E.y1 - y8)) - 1;
        for (; rows; rows &= rows - 1) {
            const int32_t y = y8 + __builtin_ctz(rows), x0 = xs[y - y8], x1 = xe[y - y8];
            alignas(16) float v[4];
            _mm_store_ps(v, rast_quad_at(q, qdx, qdy, (float)x0 + 0.5f - E.xA, (float)y + 0.5f - E.yA));
            const __m256 W0 = _mm256_set1_ps(v[0]), U0 = _mm256_set1_ps(v[1]);
            const __m256 V0 = _mm256_set1_ps(v[2]), S0 = _mm256_set1_ps(v[3]);
            const int32_t row = (y + E.pic_dy) * RAST_WIDTH + E.pic_dx + x0;
            for (int32_t n = 0, span = x1 - x0; n < span; n += 8) {
                const int m = span - n < 8 ? span - n : 8;
                // q + i d for pixels n .. n + 7: lanes 4-7 hold the same
                // small whole numbers as the next four-lane group.
                const __m256 idx = _mm256_add_ps(_mm256_set1_ps((float)n), steps);
                const __m256 r = _mm256_div_ps(one, _mm256_add_ps(W0, _mm256_mul_ps(idx, dW)));
                const __m256i U = _mm256_cvttps_epi32(_mm256_mul_ps(r, _mm256_add_ps(U0, _mm256_mul_ps(idx, dU))));
                const __m256i V = _mm256_cvttps_epi32(_mm256_mul_ps(r, _mm256_add_ps(V0, _mm256_mul_ps(idx, dV))));
                const __m256 k =
                    _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(r, _mm256_add_ps(S0, _mm256_mul_ps(idx, dS))), zero), k_max);
                _mm256_storeu_si256((__m256i *)&B.bk[B.count], _mm256_cvttps_epi32(k));
                if (FOG) {
                    const __m256 j = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(r, c64), zero), j_max);
                    _mm256_storeu_si256((__m256i *)&B.bj[B.count], _mm256_cvttps_epi32(j));
                }
                _mm256_storeu_si256((__m256i *)&B.bp[B.count], _mm256_add_epi32(_mm256_set1_epi32(row + n), lane));
                __m256i vv = _mm256_add_epi32(V, tbase8), uu = U;
                const __m256i pos = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(vv, 4), mpos_v),
                                                    _mm256_and_si256(_mm256_srli_epi32(uu, 4), mpos_u));
                const int want = (1 << m) - 1;
                const int same = _mm256_movemask_ps(
                    _mm256_castsi256_ps(_mm256_cmpeq_epi32(pos, _mm256_set1_epi32((int)B.last_pos))));
                if ((same & want) == want) {
                    vv = _mm256_xor_si256(vv, _mm256_set1_epi32((int)B.flip_v));
                    uu = _mm256_xor_si256(uu, _mm256_set1_epi32((int)B.flip_u));
                    if (B.swap) {
                        const __m256i t = uu;
                        uu = vv;
                        vv = t;
                    }
                    const __m256i a =
                        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32((int)B.base), _mm256_and_si256(uu, m15)),
                                        _mm256_slli_epi32(_mm256_and_si256(vv, m15), 4));
                    _mm256_storeu_si256((__m256i *)&B.bt[B.count], _mm256_and_si256(a, mtex));
                } else {
                    alignas(32) uint32_t pa[8], ua[8], va[8];
                    _mm256_store_si256((__m256i *)pa, pos);
                    _mm256_store_si256((__m256i *)ua, uu);
                    _mm256_store_si256((__m256i *)va, vv);
                    B.addresses(pa, ua, va, m);
                }
                B.count += m;
                if (B.count >= RAST_BATCH) B.flush();
            }
        }
    }
    B.flush();
}

#pragma GCC pop_options
#endif
#endif

// The depth pass: stencil, then the nearest w with its entry and group.
template <bool STENCIL>
void rast_tri_depth(const RastTri &T, const RastEdges &E) {
    const float dw = T.dw, du = T.du, dv = T.dv;
    const uint16_t *const stencil = T.stencil;
    const uint16_t id = T.id;
    const uint8_t group = T.group;
    for (int32_t y = E.y0; y < E.y1; y++) {
        int32_t x0, x1;
        if (!rast_row(E, y, &x0, &x1)) continue;
        float v[4];
        rast_start(E, y, x0, v);
        int32_t p = (y + E.pic_dy) * RAST_WIDTH + x0 + E.pic_dx;
        for (int32_t i = 0; i < x1 - x0; i++, p++) {
            // The same q + i d as the colour pass.
            const float x = (float)i, w = v[0] + x * dw;
            if (STENCIL) {
                const float r = 1.0f / w;
                if (rast_stencil_clear(stencil, (uint32_t)rast_trunc_coord(r * (v[1] + x * du)),
                                       (uint32_t)rast_trunc_coord(r * (v[2] + x * dv))))
                    continue;
            }
            if (w > rast_depth_nearest[p]) {
                rast_depth_nearest[p] = w;
                rast_depth_id[p] = id;
                rast_depth_group[p] = group;
            }
        }
    }
}

// Seam-test mode 3: brightens what lies beneath (stencil applies); the
// other modes: a flat identifying colour.
template <int MODE, bool STENCIL>
void rast_tri_seam(const RastTri &T, const RastEdges &E) {
    const float dw = T.dw, du = T.du, dv = T.dv;
    const uint16_t *const stencil = T.stencil;
    uint32_t *const picture = T.picture;
    const uint32_t flat = T.seam_colour;
    for (int32_t y = E.y0; y < E.y1; y++) {
        int32_t x0, x1;
        if (!rast_row(E, y, &x0, &x1)) continue;
        float v[4];
        rast_start(E, y, x0, v);
        int32_t p = (y + E.pic_dy) * RAST_WIDTH + x0 + E.pic_dx;
        for (int32_t i = 0; i < x1 - x0; i++, p++) {
            if (MODE != 3) {
                picture[p] = flat;
                continue;
            }
            if (STENCIL) {
                const float x = (float)i, r = 1.0f / (v[0] + x * dw);
                if (rast_stencil_clear(stencil, (uint32_t)rast_trunc_coord(r * (v[1] + x * du)),
                                       (uint32_t)rast_trunc_coord(r * (v[2] + x * dv))))
                    continue;
            }
            const uint32_t d = picture[p];
            const uint32_t c = d == 0xFF00FF ? 0x202020 : (d & 0xFF) * 0x010101u + 0x202020;
            picture[p] = c > 0xFFFFFF ? 0xFFFFFF : c;
        }
    }
}

template <int BLEND, bool STENCIL, bool FOG, bool BAL>
constexpr TriFn rast_pick_fade(bool fade) {
    return fade ? rast_tri<BLEND, STENCIL, FOG, BAL, true> : rast_tri<BLEND, STENCIL, FOG, BAL, false>;
}
template <int BLEND, bool STENCIL, bool FOG>
constexpr TriFn rast_pick_bal(bool bal, bool fade) {
    return bal ? rast_pick_fade<BLEND, STENCIL, FOG, true>(fade) : rast_pick_fade<BLEND, STENCIL, FOG, false>(fade);
}
template <int BLEND, bool STENCIL>
constexpr TriFn rast_pick_fog(bool fog, bool bal, bool fade) {
    return fog ? rast_pick_bal<BLEND, STENCIL, true>(bal, fade) : rast_pick_bal<BLEND, STENCIL, false>(bal, fade);
}
template <int BLEND>
constexpr TriFn rast_pick_stencil(bool stencil, bool fog, bool bal, bool fade) {
    return stencil ? rast_pick_fog<BLEND, true>(fog, bal, fade) : rast_pick_fog<BLEND, false>(fog, bal, fade);
}
#if defined(__SSE2__)
// The batch drawing loops, four or (WIDE) eight lanes.
template <bool WIDE, int BLEND, bool FOG, bool BAL, bool FADE>
constexpr TriFn rast_batch_fn() {
#if defined(RAST_WIDE)
    if constexpr (WIDE) return rast_tri_batch8<BLEND, FOG, BAL, FADE>;
#endif
    return rast_tri_batch<BLEND, FOG, BAL, FADE>;
}
template <bool WIDE, int BLEND, bool FOG>
constexpr TriFn rast_pick_batch_bal(bool bal, bool fade) {
    return bal ? (fade ? rast_batch_fn<WIDE, BLEND, FOG, true, true>() : rast_batch_fn<WIDE, BLEND, FOG, true, false>())
               : (fade ? rast_batch_fn<WIDE, BLEND, FOG, false, true>() : rast_batch_fn<WIDE, BLEND, FOG, false, false>());
}
template <bool WIDE, int BLEND>
constexpr TriFn rast_pick_batch_fog(bool fog, bool bal, bool fade) {
    return fog ? rast_pick_batch_bal<WIDE, BLEND, true>(bal, fade) : rast_pick_batch_bal<WIDE, BLEND, false>(bal, fade);
}
template <bool WIDE>
TriFn rast_pick_batch(int blend, bool fog, bool bal, bool fade) {
    switch (blend) {
    case BL_HALF: return rast_pick_batch_fog<WIDE, BL_HALF>(fog, bal, fade);
    case BL_ALPHA: return rast_pick_batch_fog<WIDE, BL_ALPHA>(fog, bal, fade);
    case BL_PEN: return rast_pick_batch_fog<WIDE, BL_PEN>(fog, bal, fade);
    default: return rast_pick_batch_fog<WIDE, BL_NONE>(fog, bal, fade);
    }
}
#endif

TriFn rast_pick(int blend, bool stencil, bool fog, bool bal, bool fade) {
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
    TriFn draw;
    const int32_t seam = rast_seamtest == -1 ? 0 : rast_seamtest;
    const int32_t exact = S.rast_exact_depth == 1;
    if (seam == 3) {
        if (rast_seammodel >= 0 ? poly->model != rast_seammodel : !(poly->blend || poly->alpha)) return;
        draw = poly->stencil ? rast_tri_seam<3, true> : rast_tri_seam<3, false>;
    } else if (seam != 0) {
        draw = rast_tri_seam<0, false>;
        T.seam_colour = seam == 2 ? ((((uint32_t)poly->entry << 12) & 0xFFF000) | ((poly->zkey >> 9) & 0xFFF))
                                  : (poly->zkey & 0xFFFFFF);
    } else if (rast_depth_pass && exact) {
        draw = poly->stencil ? rast_tri_depth<true> : rast_tri_depth<false>;
    } else {
        if (!geo_rom3d.texel_rom || !geo_rom3d.tile_map || !geo_rom3d.tile_flags) return;
        int blend;
        if (S.rast_alpha_keep != 255)
            blend = poly->alpha ? BL_ALPHA : BL_PEN;
        else
            blend = poly->blend ? BL_HALF : BL_NONE;
        const bool fog = S.rast_fog_used && poly->fog_on, bal = S.rast_bal_on != 0, fade = S.rast_fade_keep != 255;
#if defined(__SSE2__)
        if (!poly->stencil && !exact)
            draw = rast_wide_on() ? rast_pick_batch<true>(blend, fog, bal, fade)
                                  : rast_pick_batch<false>(blend, fog, bal, fade);
        else
#endif
            draw = rast_pick(blend, poly->stencil != 0, fog, bal, fade);
    }

    // Top to bottom by screen y; a swap only when the first is strictly lower.
    const float *A = poly->verts[ia], *B = poly->verts[ib], *C = poly->verts[ic];
    const float *t;
    if (A[1] > B[1]) t = A, A = B, B = t;
    if (B[1] > C[1]) t = B, B = C, C = t;
    if (A[1] > B[1]) t = A, A = B, B = t;
    RastEdges E;
    E.xA = A[0], E.yA = A[1], E.xB = B[0], E.yB = B[1], E.xC = C[0], E.yC = C[1];
    const float det = (E.xB - E.xA) * (E.yC - E.yA) - (E.xC - E.xA) * (E.yB - E.yA);
    if (det == 0.0f || det != det) return;

    // Rows: window rows 0..479 that land inside the window and the picture.
    const float ry0 = E.yA - 0.5f, ry1 = E.yC - 0.5f;
    if (!(ry0 <= ry1)) return;   // NaN
    const int32_t vpx = poly->vp[0], vpy = poly->vp[1], offx = poly->off[0], offy = poly->off[1];
    int32_t y0 = rast_ceil_limited(ry0, 480.0f), y1 = rast_ceil_limited(ry1, 480.0f);
    const int32_t row_lo = vpy + offy - 240, row_hi = vpy + offy + 240;   // picture rows 0..479
    if (y0 < 0) y0 = 0;
    if (y0 < row_lo) y0 = row_lo;
    if (y1 > 480) y1 = 480;
    if (y1 > 2 * vpy) y1 = 2 * vpy;
    if (y1 > row_hi) y1 = row_hi;
    if (y0 >= y1) return;
    const int32_t col_lo = vpx - offx - 320, col_hi = vpx - offx + 320;   // picture columns 0..639
    E.cmin = col_lo > 0 ? col_lo : 0;
    E.cmax = 640;
    if (E.cmax > 2 * vpx) E.cmax = 2 * vpx;
    if (E.cmax > col_hi) E.cmax = col_hi;
    if (E.cmin >= E.cmax) return;
    E.y0 = y0;
    E.y1 = y1;
    E.pic_dx = 320 - vpx + offx;
    E.pic_dy = 240 - vpy - offy;

#if defined(__SSE2__)
    // The four values' gradients together: each lane is the scalar formula below.
    {
        const __m128 qa = _mm_loadu_ps(A + 2), qb = _mm_loadu_ps(B + 2), qc = _mm_loadu_ps(C + 2);
        const __m128 ba = _mm_sub_ps(qb, qa), ca = _mm_sub_ps(qc, qa), d = _mm_set1_ps(det);
        _mm_storeu_ps(E.q, qa);
        _mm_storeu_ps(E.dx, _mm_div_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(E.yC - E.yA), ba),
                                                  _mm_mul_ps(_mm_set1_ps(E.yB - E.yA), ca)),
                                       d));
        _mm_storeu_ps(E.dy, _mm_div_ps(_mm_sub_ps(_mm_mul_ps(ca, _mm_set1_ps(E.xB - E.xA)),
                                                  _mm_mul_ps(ba, _mm_set1_ps(E.xC - E.xA))),
                                       d));
    }
#else
    for (int q = 0; q < 4; q++) {
        const float qa = A[2 + q], qb = B[2 + q], qc = C[2 + q];
        E.q[q] = qa;
        E.dx[q] = ((E.yC - E.yA) * (qb - qa) - (E.yB - E.yA) * (qc - qa)) / det;
        E.dy[q] = ((qc - qa) * (E.xB - E.xA) - (qb - qa) * (E.xC - E.xA)) / det;
    }
#endif
    T.dw = E.dx[0];
    T.du = E.dx[1];
    T.dv = E.dx[2];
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
    T.depth_test = seam == 0 && !rast_depth_pass && exact;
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
    draw(T, E);
}
