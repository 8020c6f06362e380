// Triangle scan conversion. Rows are sampled at their centres (y + 0.5) and
// spans cover the columns whose centres lie in [left edge, right edge), so
// shared edges are drawn exactly once. Along a span, pixel i takes the start
// value plus i column steps (computed afresh, four or eight pixels at a
// time, rather than summed pixel after pixel, so no rounding builds up).
// The row, pixel and texel rules are each written once, for any number of
// lanes (rast_rows, rast_pixels, RastTile). Every row, span, shade and fog
// limit is applied in float before any conversion to an integer: a NaN or huge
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
#include "video/rast_blend.h"

RasterState rast_state;
float rast_depth_nearest[RAST_PIXELS];
uint16_t rast_depth_id[RAST_PIXELS];
uint8_t rast_depth_group[RAST_PIXELS];
std::atomic<int32_t> rast_exact_depth_on{-1};
float rast_depth_tol = 0.98f;
int32_t rast_depth_pass;
int32_t rast_seamtest = -1;

// The eight-lane path (AVX2, and BMI1 for its field extracts): -1 until the
// processor has been asked. Atomic, as either the worker or the main thread
// may be the first to draw.
static std::atomic<int32_t> rast_wide{-1};

static inline int32_t rast_wide_supported() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") ? 1 : 0;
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

int rast_wide_in_use() { return rast_wide_on() ? 1 : 0; }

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

namespace {

struct RastPrep;

// The fog table's steps.
enum { RAST_FOG_STEPS = 8192 };

// What one polygon's loops need: the frame's settings (read once by
// rast_prepare) and the polygon's own.
struct RastTri {
    const RastPrep *F;
    uint32_t tbase;
    uint32_t cbase;                   // color + colour-mode base
    uint32_t cshift, cmask;           // colour-mode texel shift and mask
    int32_t blend;
    int32_t depth_test;
    uint32_t fog_off;                 // RAST_FOG_STEPS when the polygon is not fogged, else 0
    uint16_t id;
    uint8_t group;
    uint32_t seam_colour;             // seam-test modes other than 3
};

// The triangle's rows: vertices top to bottom, the values at A and their
// gradients, the rows and columns to visit, and the window's placement.
struct RastEdges {
    float xA, yA, xB, yB, xC, yC;
    float q[4], dx[4], dy[4];
    int32_t y0, y1, cmin, cmax, pic_dx, pic_dy;
};

#define RAST_INLINE __attribute__((always_inline)) inline

// Lane vectors of N floats or 32-bit integers (GCC vector extensions). The
// rules below are written once for any width; the eight-lane instances are
// compiled for AVX2 where they are inlined. Nothing with these types crosses
// a call that is not inlined, so the ABI notes of wide vectors do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
template <int N>
struct RastVec;
template <>
struct RastVec<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
};
template <>
struct RastVec<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
    typedef uint32_t U __attribute__((vector_size(32)));
};

// 0, 1, .. N - 1.
template <int N>
RAST_INLINE typename RastVec<N>::I rast_iota() {
    typename RastVec<N>::I v;
    for (int i = 0; i < N; i++) v[i] = i;
    return v;
}

// Truncation toward zero of every lane: cvttps2dq gives 0x80000000 for NaN
// and for values outside the 32-bit range, exactly the coordinate rule.
template <class I, class F>
RAST_INLINE I rast_trunc(F v) {
#if defined(__SSE2__)
    return __builtin_convertvector(v, I);
#else
    I r;
    for (unsigned i = 0; i < sizeof(F) / 4; i++) r[i] = rast_trunc_coord(v[i]);
    return r;
#endif
}

// a if a > b else b (b when a is NaN), and a if a < b else b: maxps and minps.
template <class F>
RAST_INLINE F rast_max(F a, F b) {
    return a > b ? a : b;
}
template <class F>
RAST_INLINE F rast_min(F a, F b) {
    return a < b ? a : b;
}

// Bit i set where lane i of the comparison result m is true.
template <class I>
RAST_INLINE uint32_t rast_mask(I m) {
    uint32_t bits = 0;
    for (unsigned i = 0; i < sizeof(I) / 4; i++) bits |= (uint32_t)(m[i] != 0) << i;
    return bits;
}

// The same as single instructions where the processor has them. The
// eight-lane forms are only ever inlined into the AVX2 drawing loops (they
// are small; a target-specific function cannot be forced inline into a
// template that is not).
#if defined(__SSE2__)
RAST_INLINE RastVec<4>::F rast_max(RastVec<4>::F a, RastVec<4>::F b) {
    return (RastVec<4>::F)_mm_max_ps((__m128)a, (__m128)b);
}
RAST_INLINE RastVec<4>::F rast_min(RastVec<4>::F a, RastVec<4>::F b) {
    return (RastVec<4>::F)_mm_min_ps((__m128)a, (__m128)b);
}
RAST_INLINE uint32_t rast_mask(RastVec<4>::I m) { return (uint32_t)_mm_movemask_ps((__m128)m); }
#endif
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline RastVec<8>::F rast_max(RastVec<8>::F a, RastVec<8>::F b) {
    return (RastVec<8>::F)_mm256_max_ps((__m256)a, (__m256)b);
}
__attribute__((target("avx2"))) inline RastVec<8>::F rast_min(RastVec<8>::F a, RastVec<8>::F b) {
    return (RastVec<8>::F)_mm256_min_ps((__m256)a, (__m256)b);
}
__attribute__((target("avx2"))) inline uint32_t rast_mask(RastVec<8>::I m) {
    return (uint32_t)_mm256_movemask_ps((__m256)m);
}
#endif

// The spans of window rows y .. y + N - 1: bit i of the result set when row
// y + i has a non-empty span, columns [x0[i], x1[i]). Rows are sampled at
// their centres and a span covers the columns whose centres lie in [left
// edge, right edge). The edges are evaluated as written (product, then
// quotient) so that a centre exactly on an edge is decided exactly; the
// limits are applied in float before any conversion, and a NaN gives an
// empty span.
template <int N>
RAST_INLINE typename RastVec<N>::I rast_rows_vec(const RastEdges &E, int32_t y, typename RastVec<N>::I &x0,
                                                 typename RastVec<N>::I &x1) {
    using F = typename RastVec<N>::F;
    using I = typename RastVec<N>::I;
    const F ty = __builtin_convertvector(y + rast_iota<N>(), F) + 0.5f;
    const F xr = E.xA + (E.xC - E.xA) * (ty - E.yA) / (E.yC - E.yA);
    const F top = E.yA == E.yB ? E.xB + F{} : E.xA + (E.xB - E.xA) * (ty - E.yA) / (E.yB - E.yA);
    const F bottom = E.yC == E.yB ? E.xB + F{} : E.xB + (E.xC - E.xB) * (ty - E.yB) / (E.yC - E.yB);
    const F xl = ty < E.yB ? top : bottom;
    const F lo = rast_min(xl, xr) - 0.5f, hi = rast_max(xr, xl) - 0.5f;
    const I ordered = lo <= hi;   // false on a NaN
    // ceil after limiting to [-1, 641]: the truncated value converts back
    // exactly, so one compare finishes the ceiling.
    auto ceil = [](F v) __attribute__((always_inline)) {
        v = rast_min(rast_max(v, -1.0f + F{}), 641.0f + F{});
        const I t = rast_trunc<I>(v);
        return t - (__builtin_convertvector(t, F) < v);
    };
    I a = ceil(lo), b = ceil(hi);
    a = a > E.cmin ? a : E.cmin + I{};
    b = b < E.cmax ? b : E.cmax + I{};
    x0 = a;
    x1 = b;
    return ordered & (a < b);
}
// The same as a bit mask, the columns into x0 and x1.
template <int N>
RAST_INLINE uint32_t rast_rows(const RastEdges &E, int32_t y, int32_t *x0, int32_t *x1) {
    typename RastVec<N>::I a, b;
    const uint32_t rows = rast_mask(rast_rows_vec<N>(E, y, a, b));
    memcpy(x0, &a, sizeof a);
    memcpy(x1, &b, sizeof b);
    return rows;
}

// The four interpolated values (w, u/z, v/z, shade/z) of a triangle: at A,
// and their column and row steps.
struct RastPlane {
    RastVec<4>::F q, dx, dy;
    float xA, yA;

    RAST_INLINE explicit RastPlane(const RastEdges &E) {
        memcpy(&q, E.q, sizeof q);
        memcpy(&dx, E.dx, sizeof dx);
        memcpy(&dy, E.dy, sizeof dy);
        xA = E.xA, yA = E.yA;
    }
    // The values at the centre of column x of window row y.
    RAST_INLINE RastVec<4>::F at(int32_t y, int32_t x) const {
        return q + dx * ((float)x + 0.5f - xA) + dy * ((float)y + 0.5f - yA);
    }
};

// The pixel rule: span pixels n .. n + N - 1 from the values s at the span's
// first pixel and the column steps d. Pixel i takes s + i d, computed afresh
// rather than summed pixel after pixel, so no rounding builds up; then
// U = u/z / w and V = v/z / w by the coordinate rule, the shade index
// (shade/z / w limited to 0..63) and the fog depth index (64 / w limited to
// 0..8191), both limited in float with NaN giving 0.
template <int N>
struct RastPixels {
    typename RastVec<N>::F w;
    typename RastVec<N>::I U, V, k, j;
};

// The four values each repeated over N lanes: the column steps once per
// triangle, the start values once per span, so that the pixel loop only
// multiplies and adds.
template <int N>
struct RastSplat {
    typename RastVec<N>::F w, u, v, s;

    RastSplat() = default;
    RAST_INLINE explicit RastSplat(const RastVec<4>::F &q) {
        using F = typename RastVec<N>::F;
        w = q[0] + F{}, u = q[1] + F{}, v = q[2] + F{}, s = q[3] + F{};
    }
    // The same from four floats in memory (each broadcast from its place).
    RAST_INLINE explicit RastSplat(const float *q) {
        using F = typename RastVec<N>::F;
        w = q[0] + F{}, u = q[1] + F{}, v = q[2] + F{}, s = q[3] + F{};
    }
};

template <int N, bool SHADE = true>
RAST_INLINE void rast_pixels(RastPixels<N> &P, const RastSplat<N> &s, const RastSplat<N> &d, int32_t n) {
    using F = typename RastVec<N>::F;
    using I = typename RastVec<N>::I;
    const F idx = (float)n + __builtin_convertvector(rast_iota<N>(), F);
    const F w = s.w + idx * d.w;
    const F r = 1.0f / w;
    P.w = w;
    P.U = rast_trunc<I>(r * (s.u + idx * d.u));
    P.V = rast_trunc<I>(r * (s.v + idx * d.v));
    if (SHADE) {
        P.k = rast_trunc<I>(rast_min(rast_max(r * (s.s + idx * d.s), F{}), 63.0f + F{}));
        P.j = rast_trunc<I>(rast_min(rast_max(r * 64.0f, F{}), 8191.0f + F{}));
    }
}

inline bool rast_stencil_clear(const uint16_t *stencil, uint32_t U, uint32_t V) {
    const uint32_t word = ((V << 6) | (U >> 4)) & 0x1FFFF;
    return !((stencil[word] >> (15 - (U & 15))) & 1);
}

}  // namespace

// Masks of the texel rule, each repeated over eight lanes. Deliberately not
// const: the compiler then reads them as an operand of the instruction that
// uses them, where a known constant would be built in a register (three
// instructions) at every use.
#define RAST_SPLAT8(x) {x, x, x, x, x, x, x, x}
alignas(32) uint32_t rast_tile_masks[4][8] = {RAST_SPLAT8(0x1FFF00), RAST_SPLAT8(0xFF), RAST_SPLAT8(0xF0),
                                             RAST_SPLAT8(0x0F)};

// Constants of the packed row search: -4, 5 and 2 in eight lanes (not
// const, as above).
alignas(32) int32_t rast_packed_steps[3][8] = {RAST_SPLAT8(-4), RAST_SPLAT8(5), RAST_SPLAT8(2)};
#undef RAST_SPLAT8

namespace {

// A vector of the lanes at p.
template <class V>
RAST_INLINE V rast_mem(const void *p) {
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The texel rule: the tile position of (U, V + tbase), the tile's base
// address and flips from the tile map, then the texel address of the
// position within the tile. The tile last looked up is kept, as most spans
// stay inside one tile.
struct RastTile {
    const uint32_t *tile_map;
    const uint8_t *tile_flags;
    uint32_t tbase;
    uint32_t last_pos, base, flips;
    uint32_t base_flips;   // base | flips
    bool swap;
    // Not swapped, and the base's low byte clear (as in every tile map
    // built from the ROMs): then the address is the place XOR base_flips.
    bool plain;

    RAST_INLINE void init(const uint32_t *map, const uint8_t *flags, uint32_t tb) {
        tile_map = map, tile_flags = flags, tbase = tb;
        last_pos = 0xFFFFFFFFu, base = 0, flips = 0, base_flips = 0;
        swap = false, plain = true;
    }
    static RAST_INLINE uint32_t position(uint32_t U, uint32_t V) {
        return ((V << 4) & 0x1FFF00) | ((U >> 4) & 0xFF);
    }
    RAST_INLINE void look(uint32_t pos) {
        last_pos = pos;
        // The address limit applied to the base at once: the texel's place
        // in the tile (below 256) is unaffected by it.
        base = tile_map[pos] & 0x1FFFFFF;
        const uint32_t fl = tile_flags[pos] & 7;
        // Bit 0 flips v, bit 1 u, bit 2 swaps them. A flip inverts the four
        // low bits of its coordinate, so the flips are one mask XORed with
        // the texel's place: u in bits 0-3 and v in bits 4-7, or the other
        // way round when swapped.
        static const uint8_t flip_mask[8] = {0x00, 0xF0, 0x0F, 0xFF, 0x00, 0x0F, 0xF0, 0xFF};
        swap = fl >= 4;
        flips = flip_mask[fl];
        base_flips = base | flips;
        plain = !swap && !(base & 0xFF);
    }
    // The address within the current tile of coordinates u, v (tbase added).
    template <class T>
    RAST_INLINE T address(T u, T v) const {
        const T place = swap ? (v & 15) | ((u & 15) << 4) : (u & 15) | ((v & 15) << 4);
        return base | (place ^ flips);
    }
    // One pixel's texel address.
    RAST_INLINE uint32_t texel(uint32_t U, uint32_t V) {
        const uint32_t v = V + tbase;
        const uint32_t pos = position(U, v);
        if (pos != last_pos) look(pos);
        return address(U, v);
    }
    // The texel addresses of the first m of N pixels into out: all at once
    // when they lie in the current tile, else one by one. Eight lanes (packed
    // over several spans) also try the first pixel's tile first.
    template <int N>
    RAST_INLINE void texels(const typename RastVec<N>::I &U, const typename RastVec<N>::I &V, int m, uint32_t *out) {
        using Uv = typename RastVec<N>::U;
        const Uv uu = (Uv)U, vv = (Uv)V + tbase;
        // position(), and below the place, from v << 4 (v in bits 8-20 of
        // the position and 4-7 of the place), the masks read from memory.
        const Uv v4 = vv << 4;
        const Uv pos = (v4 & rast_mem<Uv>(rast_tile_masks[0])) | ((uu >> 4) & rast_mem<Uv>(rast_tile_masks[1]));
        const uint32_t want = (1u << m) - 1;
        uint32_t same = rast_mask((typename RastVec<N>::I)(pos == last_pos)) & want;
        if (N == 8 && !(same & 1)) {
            look(pos[0]);
            same = rast_mask((typename RastVec<N>::I)(pos == last_pos)) & want;
        }
        if (same == want) {
            // address() in fewer steps where the tile allows.
            Uv a;
            if (plain)
                a = ((v4 & rast_mem<Uv>(rast_tile_masks[2])) | (uu & rast_mem<Uv>(rast_tile_masks[3]))) ^ base_flips;
            else
                a = address(uu, vv);
            memcpy(out, &a, sizeof a);
            return;
        }
        for (int i = 0; i < m; i++) {
            if (pos[i] != last_pos) look(pos[i]);
            out[i] = address(uu[i], vv[i]);
        }
    }
};

// Runs f(y, x0, x1) for every row of the triangle with a non-empty span,
// top to bottom, finding the spans of N rows at a time.
template <int N, class Fn>
RAST_INLINE void rast_spans(const RastEdges &E, Fn f) {
    for (int32_t yn = E.y0; yn < E.y1; yn += N) {
        alignas(32) int32_t xs[N], xe[N];
        uint32_t rows = rast_rows<N>(E, yn, xs, xe);
        if (E.y1 - yn < N) rows &= (1u << (E.y1 - yn)) - 1;
        for (; rows; rows &= rows - 1) {
            const int32_t i = __builtin_ctz(rows);
            f(yn + i, xs[i], xe[i]);
        }
    }
}

// Runs f(s, d, n, p0, m) for every group of up to four span pixels of the
// triangles, four lanes wide: s and d the values at the span's first pixel
// and their column steps, n the group's first pixel in the span, p0 its
// picture index and m its pixel count.
template <class Fn>
RAST_INLINE void rast_groups4(const RastEdges *edges, int count, Fn f) {
    for (int t = 0; t < count; t++) {
        const RastEdges E = edges[t];   // a local copy: the picture stores cannot touch it
        const RastPlane Q(E);
        const RastSplat<4> d(Q.dx);
        rast_spans<4>(E, [&](int32_t y, int32_t x0, int32_t x1) __attribute__((always_inline)) {
            const RastSplat<4> s(Q.at(y, x0));
            const int32_t p0 = (y + E.pic_dy) * RAST_WIDTH + E.pic_dx + x0;
            for (int32_t n = 0, span = x1 - x0; n < span; n += 4) f(s, d, n, p0 + n, span - n < 4 ? span - n : 4);
        });
    }
}

enum { BL_NONE, BL_HALF, BL_ALPHA, BL_PEN };

// A pixel drawn in the current pass carries RAST_DRAWN in its top byte
// (picture colours are 0x00RRGGBB); rast_finish turns these into priority
// marks and clears them. So the pixel stores need not read the priority map.
// The colour steps below return their colours with it set.
constexpr uint32_t RAST_DRAWN = 0x01000000u;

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
    // Every channel is now at most 255; the top byte is the drawn flag.
    const __m128i o = _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0xFFFFFF));
    _mm_store_si128((__m128i *)out, _mm_or_si128(o, _mm_set1_epi32((int)RAST_DRAWN)));
}
#if defined(__x86_64__)
// The same four pixels' colour steps in one 256-bit register (the four
// pixels' channels in sixteen 16-bit lanes), for the eight-lane loops. Each
// lane does what rast_colour4 does to it, so the results are identical.
// Shade and fog weights are below 256: one byte shuffle repeats each over
// its pixel's four lanes.
template <bool FOG, bool BAL, bool FADE>
__attribute__((target("avx2"))) inline void rast_colour4w(const RastColour &C, const uint32_t col[4],
                                                        const int32_t k[4], const uint32_t f[4], uint32_t out[4]) {
    const __m256i spread = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 8, -1, 8, -1, 8, -1, 8, -1, 0, -1, 0, -1, 0, -1,
                                            0, -1, 8, -1, 8, -1, 8, -1, 8, -1);
    // The colours inserted one by one; with fog, each pixel's fog weight
    // rides in its colour's top byte (a channel no step below reads and the
    // end clears), so one byte shuffle spreads it.
    __m128i c = _mm_cvtsi32_si128((int)col[0]);
    c = _mm_insert_epi32(c, (int)col[1], 1);
    c = _mm_insert_epi32(c, (int)col[2], 2);
    c = _mm_insert_epi32(c, (int)col[3], 3);
    if (FOG) {
        c = _mm_insert_epi8(c, (int)f[0], 3);
        c = _mm_insert_epi8(c, (int)f[1], 7);
        c = _mm_insert_epi8(c, (int)f[2], 11);
        c = _mm_insert_epi8(c, (int)f[3], 15);
    }
    __m256i x = _mm256_cvtepu8_epi16(c);
    const __m256i kw = _mm256_shuffle_epi8(_mm256_cvtepu32_epi64(_mm_load_si128((const __m128i *)k)), spread);
    if (FOG) {
        const __m256i top = _mm256_setr_epi8(6, -1, 6, -1, 6, -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1, 6, -1, 6, -1, 6,
                                             -1, 6, -1, 14, -1, 14, -1, 14, -1, 14, -1);
        const __m256i fw = _mm256_shuffle_epi8(x, top);
        x = _mm256_srli_epi16(_mm256_mullo_epi16(x, kw), 6);
        const __m256i fog = _mm256_cvtepu8_epi16(_mm_set1_epi32((int)C.fog_rgb));
        x = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_sub_epi16(_mm256_set1_epi16(256), fw)),
                                               _mm256_mullo_epi16(fog, fw)),
                              8);
    } else {
        x = _mm256_srli_epi16(_mm256_mullo_epi16(x, kw), 6);
    }
    if (BAL) x = _mm256_srli_epi16(_mm256_mullo_epi16(x, _mm256_cvtepu8_epi16(_mm_set1_epi32((int)C.bal_rgb))), 8);
    if (FADE) {
        const __m128i add = _mm_setr_epi16((short)C.fade_rgb16[2], (short)C.fade_rgb16[1], (short)C.fade_rgb16[0], 0,
                                           (short)C.fade_rgb16[2], (short)C.fade_rgb16[1], (short)C.fade_rgb16[0], 0);
        x = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16((short)C.fade_keep)),
                                               _mm256_broadcastsi128_si256(add)),
                              8);
    }
    // Every channel is now at most 255; the top byte is the drawn flag.
    const __m128i o = _mm_packus_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_store_si128((__m128i *)out,
                    _mm_or_si128(_mm_and_si128(o, _mm_set1_epi32(0xFFFFFF)), _mm_set1_epi32((int)RAST_DRAWN)));
}
#endif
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
        out[i] = ch[0] << 16 | ch[1] << 8 | ch[2] | RAST_DRAWN;
    }
}
#endif

// Four opaque pixels stored together.
__attribute__((always_inline)) inline void rast_store4(uint32_t *picture, int32_t p0, const uint32_t out[4]) {
    memcpy(&picture[p0], out, 16);
}

#if defined(__SSE2__)
// Four blended pixels at picture[p0 .. p0 + 3], stored together: each is
// what rast_store1 makes of it (the alpha blend is exact when keep + weight
// <= 256; the caller checks that).
template <int BLEND>
__attribute__((always_inline)) inline void rast_blend4(uint32_t *picture, int32_t p0, const uint32_t out[4],
                                                       const uint32_t tx[4], bool half, uint32_t alpha_k,
                                                       uint32_t alpha_w, uint32_t alpha_pen) {
    const __m128i o = _mm_load_si128((const __m128i *)out);
    const __m128i d = _mm_loadu_si128((const __m128i *)&picture[p0]);
    __m128i r = o;
    if (BLEND == BL_HALF || BLEND == BL_PEN) {
        if (half)
            r = _mm_add_epi32(_mm_and_si128(o, d),
                              _mm_srli_epi32(_mm_and_si128(_mm_xor_si128(o, d), _mm_set1_epi32(0xFEFEFE)), 1));
    }
    if (BLEND == BL_ALPHA || BLEND == BL_PEN) {
        const __m128i zero = _mm_setzero_si128();
        __m128i lo = _mm_unpacklo_epi8(o, zero), hi = _mm_unpackhi_epi8(o, zero);
        rast_alpha4(&lo, &hi, d, alpha_k, alpha_w);
        const __m128i a = _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0xFFFFFF));
        if (BLEND == BL_ALPHA) {
            r = a;
        } else {
            const __m128i pen = _mm_cmpeq_epi32(_mm_load_si128((const __m128i *)tx), _mm_set1_epi32((int)alpha_pen));
            r = _mm_or_si128(_mm_and_si128(pen, a), _mm_andnot_si128(pen, r));
        }
    }
    // The halving may clear the drawn flag (it keeps the top bits both
    // have), and the alpha blend clears the top byte: the flag is set again.
    _mm_storeu_si128((__m128i *)&picture[p0], _mm_or_si128(r, _mm_set1_epi32((int)RAST_DRAWN)));
}
#endif

// One pixel of colour o (texel tx) over picture[p]: alpha-blended (always
// with BL_ALPHA, for the alpha pen with BL_PEN), else halved with what is
// there when half, else as it is; marked drawn.
template <int BLEND>
__attribute__((always_inline)) inline void rast_store1(uint32_t *picture, int32_t p, uint32_t o, uint32_t tx,
                                                       bool half, uint32_t alpha_k, uint32_t alpha_w,
                                                       uint32_t alpha_pen) {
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
    picture[p] = BLEND == BL_NONE ? o : o | RAST_DRAWN;   // set again after a blend, as in rast_blend4
}

// Whether picture indexes p[0..3] are four neighbours in a row. Waiting
// pixels come from any spans of any polygons, so the first and last lying
// three apart says nothing of the middle two.
RAST_INLINE bool rast_in_a_row4(const int32_t *p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128((const __m128i *)p);
    const __m128i want = _mm_add_epi32(_mm_set1_epi32(p[0]), _mm_setr_epi32(0, 1, 2, 3));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, want)) == 0xFFFF;
#else
    return p[1] == p[0] + 1 && p[2] == p[0] + 2 && p[3] == p[0] + 3;
#endif
}

// Bits [c & 0xFF, + (c >> 8 & 0xFF)) of x, at bit 0: one instruction (bextr)
// in the eight-lane loops, whose processors all have it.
#if defined(__x86_64__)
// (The 64-bit form: its result needs no widening to serve as an index.)
__attribute__((target("bmi"))) inline size_t rast_field(uint32_t x, uint32_t c) { return __bextr_u64(x, c); }
#else
inline size_t rast_field(uint32_t x, uint32_t c) {
    const uint32_t n = c >> 8 & 0xFF;
    return (x >> (c & 0xFF)) & (n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1);
}
#endif

// The frame's colour and blend settings, the same for every polygon.
struct RastShadeFrame {
    const uint32_t *palette;
    const uint8_t *texel;
    const uint8_t *fog_table;
    uint32_t *picture;
    uint32_t alpha_k, alpha_w, alpha_pen;
    bool alpha4;   // the alpha blend is exact four pixels at a time (rast_blend4)
    RastColour C;

    void read(const RasterState &S) {
        palette = S.rast_frame ? S.rast_frame->palette : nullptr;
        texel = geo_rom3d.texel_rom;
        picture = S.rast_picture;
        fog_table = S.rast_fog_table;
        C.fog_rgb = (uint32_t)S.rast_fog_rgb[0] << 16 | (uint32_t)S.rast_fog_rgb[1] << 8 | (uint32_t)S.rast_fog_rgb[2];
        C.bal_rgb = (uint32_t)S.rast_bal_rgb[0] << 16 | (uint32_t)S.rast_bal_rgb[1] << 8 | (uint32_t)S.rast_bal_rgb[2];
        C.fade_keep = (uint32_t)S.rast_fade_keep;
        for (int j = 0; j < 3; j++) C.fade_rgb16[j] = (uint32_t)S.rast_fade_rgb[j] * (uint32_t)S.rast_fade_weight;
        alpha_k = (uint32_t)S.rast_alpha_keep, alpha_w = (uint32_t)S.rast_alpha_weight;
        alpha_pen = (uint32_t)S.rast_alpha_pen;
        alpha4 = alpha_k <= 256 && alpha_w <= 256 && alpha_k + alpha_w <= 256;
    }
};

// Draws triangles E[0 .. count - 1] of one polygon, in order.
using TriFn = void (*)(const RastTri &, const RastEdges *, int);
// Draws a polygon after rast_prepare.
using RastPolyFn = void (*)(const PolygonRecord *);

// Everything the polygons of a frame share, read once by rast_prepare.
struct RastPrep {
    bool ok;        // a frame, picture and priority map to draw into
    bool roms;      // the texel ROM and tile tables are there
    bool filters;   // a model is hidden or shown alone
    bool alpha_on;  // the alpha blend is on
    bool fog_used;
    int32_t seam, exact, depth_pass, depth_test;
    const uint16_t *stencil;
    const uint32_t *tile_map;
    const uint8_t *tile_flags;
    float tol;
    RastShadeFrame shade;
    // An ordinary colour pass: a frame to draw into, the ROMs, no model
    // filter, seam test or depth pass.
    bool plain;
    // The colour pass's loop straight from the polygon's flags, blend |
    // alpha << 1 | fog << 2 | stencil << 3 | wrap << 4 (each bit set when
    // the field is non-zero): the batch loop for the common case, the
    // general one with the stencil, for colours that wrap round the
    // palette's end and under the exact-depth test.
    TriFn plain_fn[32];
    // In an ordinary colour pass with the eight-lane loops, the drawing of
    // every polygon, made for the loop of those without any flag (the
    // common ones: rast_draw_batch8); null otherwise.
    RastPolyFn draw_common;
};

// The colour and blend settings of one polygon, gathered once.
struct RastShading : RastShadeFrame {
    uint32_t cbase, cshift, cmask;
    bool half;
    bool blend4;   // four pixels in a row may be blended together (rast_blend4)

    // The settings the stores read: the frame's, and the halving of a
    // polygon with the blend flag poly_blend.
    template <int BLEND>
    RAST_INLINE void init_store(const RastShadeFrame &F, bool poly_blend) {
        static_cast<RastShadeFrame &>(*this) = F;
        half = BLEND == BL_HALF || poly_blend;
        blend4 = (BLEND != BL_ALPHA && BLEND != BL_PEN) || alpha4;
    }
    template <int BLEND>
    RAST_INLINE void init(const RastTri &T) {
        init_store<BLEND>(T.F->shade, T.blend != 0);
        cbase = T.cbase, cshift = T.cshift, cmask = T.cmask;
    }

    // The palette colour of texel tx.
    RAST_INLINE uint32_t colour(uint32_t tx) const { return palette[(cbase + ((tx >> cshift) & cmask)) & 0x7FFF]; }

    // Four pixels at picture indexes p[0..3] (consecutive when run): the
    // first m, or those of bit mask live, are stored.
    // Pixels are stored in order: the first m (all of them live when
    // BATCH), at the indexes p[0..3] (BATCH) or p0 + 0..3 (else, those of
    // the bit mask live).
    template <int BLEND, bool FOG, bool BAL, bool FADE, bool BATCH, bool WIDE = false>
    RAST_INLINE void store(const uint32_t tx[4], const uint32_t col[4], const int32_t k[4], const uint32_t f[4],
                           int32_t p0, const int32_t *p, int m, uint32_t live) const {
        alignas(16) uint32_t out[4];
#if defined(__x86_64__)
        if constexpr (WIDE)
            rast_colour4w<FOG, BAL, FADE>(C, col, k, f, out);
        else
#endif
            rast_colour4<FOG, BAL, FADE>(C, col, k, f, out);
        // Waiting opaque pixels are stored one by one: whether four of them
        // lie in a row is a branch mispredicted about once a group, which
        // costs more than the three stores it saves.
        if (BATCH && BLEND == BL_NONE && m == 4) {
            picture[p[0]] = out[0];
            picture[p[1]] = out[1];
            picture[p[2]] = out[2];
            picture[p[3]] = out[3];
            return;
        }
        // Four pixels in a row: stored (or blended) together.
        if (BATCH ? m == 4 && rast_in_a_row4(p) : live == 15) {
            if (BLEND == BL_NONE) {
                rast_store4(picture, p0, out);
                return;
            }
#if defined(__SSE2__)
            if (blend4) {
                rast_blend4<BLEND>(picture, p0, out, tx, half, alpha_k, alpha_w, alpha_pen);
                return;
            }
#endif
        }
        for (int i = 0; i < m; i++)
            if (BATCH || (live >> i & 1))
                rast_store1<BLEND>(picture, BATCH ? p[i] : p0 + i, out[i], tx[i], half, alpha_k, alpha_w,
                                   alpha_pen);
    }
};

// The drawing loops of a triangle with the stencil or the depth test.
// Everything the pixel loop reads is held in locals, so that the picture
// stores force no reloads.
// Pixels go four at a time: their texels are fetched one by one, their
// colours computed together, then the pixels that passed stencil and depth
// are blended and stored in order.
template <int BLEND, bool STENCIL, bool FOG, bool BAL, bool FADE>
void rast_tri(const RastTri &T, const RastEdges *edges, int count) {
    RastShading Sh;
    Sh.init<BLEND>(T);
    RastTile Tile;
    Tile.init(T.F->tile_map, T.F->tile_flags, T.tbase);
    const uint16_t *const stencil = T.F->stencil;
    const bool depth_test = T.depth_test != 0;
    const uint16_t my_id = T.id;
    const uint8_t my_group = T.group;
    const float tol = T.F->tol;
    rast_groups4(edges, count, [&](const RastSplat<4> &s, const RastSplat<4> &d, int32_t n, int32_t p0, int m)
                                   __attribute__((always_inline)) {
        RastPixels<4> P;
        rast_pixels<4>(P, s, d, n);
        alignas(16) int32_t k[4];
        memcpy(k, &P.k, sizeof k);
        alignas(16) uint32_t tx[4] = {}, col[4] = {}, f[4] = {};
        uint32_t live = 0;   // bit i: pixel i passed stencil and depth
        // Unrolled, so that the four colours stay in registers.
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++) {
            if (i >= m) break;
            const uint32_t U = (uint32_t)P.U[i], V = (uint32_t)P.V[i];
            if (STENCIL && rast_stencil_clear(stencil, U, V)) continue;
            if (depth_test) {
                const int32_t p = p0 + i;
                const uint16_t id = rast_depth_id[p];
                if (id != 0 && rast_depth_group[p] == my_group && id != my_id && rast_depth_nearest[p] * tol > P.w[i])
                    continue;
            }
            tx[i] = Sh.texel[Tile.texel(U, V)];
            col[i] = Sh.colour(tx[i]);
            if (FOG) f[i] = Sh.fog_table[P.j[i]];
            live |= 1u << i;
        }
        if (live) Sh.store<BLEND, FOG, BAL, FADE, false>(tx, col, k, f, p0, nullptr, m, live);
    });
}

// The common case, no stencil and no depth test, in two phases. The first
// walks the spans and writes, for every covered pixel, its picture index,
// texel address, shade index, fog index and colours into small arrays (N
// pixels at a time, in vector registers); the second fetches texels,
// palette entries and fog weights in a tight loop, computes the colours four
// at a time and stores them. Keeping the fetches together lets many of them
// be in flight at once. Every value is the one rast_tri computes.
//
// Most polygons cover some twenty pixels, so the pixels wait from one
// polygon to the next: the second phase runs when the arrays are full,
// before a polygon drawn by another loop (or halved otherwise) and when the
// pass finishes (rast_batch_drain). Pixels are stored in drawing order all
// the same.
enum { RAST_BATCH = 256 };

// Room for a last group of eight past RAST_BATCH and four of padding.
struct RastBatchPixels {
    alignas(32) int32_t bp[RAST_BATCH + 12];   // picture index
    alignas(32) uint32_t bt[RAST_BATCH + 12];  // texel address
    alignas(32) int32_t bk[RAST_BATCH + 12];   // shade index
    alignas(32) int32_t bj[RAST_BATCH + 12];   // fog depth index
    // The pixel's colours (RastColours): the texel's field, and the
    // palette index of the polygon's first colour.
    alignas(32) uint32_t bf[RAST_BATCH + 12];
    alignas(32) uint32_t bo[RAST_BATCH + 12];
};
RastBatchPixels rast_batch_px;

struct RastBatchState {
    int32_t count;        // pixels waiting
    TriFn owner;          // the loop that wrote them; null when none wait
    void (*flush)();      // its second phase
    bool half;            // their halving (rast_store1)
    RastTile Tile;        // the tile last looked up, kept through the pass
    RastShadeFrame shade; // the pass's settings, from rast_prepare
};
RastBatchState rast_batch;

// The frame's fog steps, followed by as many zero steps: a pixel of a
// polygon without fog takes a fog index RAST_FOG_STEPS higher, hence the
// weight 0, which leaves its colour as it is (rast_colour4). So polygons
// with and without fog share the batch loop with fog.
alignas(64) uint8_t rast_batch_fog[2 * RAST_FOG_STEPS];

// A polygon's colours for the second phase: the texel's field, and the
// palette index of the polygon's first colour. The field is the colour
// mode's shift with its mask above it (bits 8-15), or in the eight-lane
// loops (WIDE) rast_field's form: the mask's width in place of the mask, as
// every mask is a run of low bits. The batch loops only draw colours that
// do not wrap round the palette's end.
template <bool WIDE>
struct RastColours {
    uint32_t field, offset;
    RAST_INLINE explicit RastColours(const RastTri &T)
        : field(T.cshift | (WIDE ? (uint32_t)__builtin_popcount(T.cmask) : T.cmask) << 8),
          offset(T.cbase & 0x7FFF) {}
    // The palette index of texel tx with field f and offset o.
    static RAST_INLINE size_t index(uint32_t tx, uint32_t f, uint32_t o) {
        if constexpr (WIDE) return o + rast_field(tx, f);
        return o + ((tx >> (f & 0xFF)) & (f >> 8));
    }
};

// The second phase: every waiting pixel coloured and stored, in order.
template <int BLEND, bool FOG, bool BAL, bool FADE, bool WIDE>
RAST_INLINE void rast_batch_store() {
    RastBatchPixels &X = rast_batch_px;
    const int32_t count = rast_batch.count;
    rast_batch.count = 0;
    // The settings in a local, so that the picture stores force no reloads.
    RastShading Sh;
    Sh.template init_store<BLEND>(rast_batch.shade, rast_batch.half);
    // The last group is padded with harmless entries (texel 0, fog 0,
    // shade 0, colour 0), so that every group fetches four; only m are
    // stored.
    memset(&X.bt[count], 0, 4 * sizeof X.bt[0]);
    memset(&X.bj[count], 0, 4 * sizeof X.bj[0]);
    memset(&X.bk[count], 0, 4 * sizeof X.bk[0]);
    memset(&X.bf[count], 0, 4 * sizeof X.bf[0]);
    memset(&X.bo[count], 0, 4 * sizeof X.bo[0]);
    for (int32_t g = 0; g < count; g += 4) {
        const int m = count - g < 4 ? count - g : 4;
        alignas(16) uint32_t tx[4], col[4], f[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++) {
            tx[i] = Sh.texel[X.bt[g + i]];
            col[i] = Sh.palette[RastColours<WIDE>::index(tx[i], X.bf[g + i], X.bo[g + i])];
            if (FOG) f[i] = Sh.fog_table[X.bj[g + i]];
        }
        Sh.template store<BLEND, FOG, BAL, FADE, true, WIDE>(tx, col, &X.bk[g], f, X.bp[g], &X.bp[g], m, 0);
    }
}

// The second phase of the waiting pixels, if any.
RAST_INLINE void rast_batch_drain() {
    RastBatchState &B = rast_batch;
    if (B.owner) {
        B.flush();
        B.owner = nullptr;
    }
}

// Lane i of v is v[idx[i]] (idx in 0 .. N - 1).
template <class V, class I>
RAST_INLINE V rast_lanes(V v, I idx) {
    V r;
    for (unsigned i = 0; i < sizeof(V) / 4; i++) r[i] = v[idx[i] & (sizeof(V) / 4 - 1)];
    return r;
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline RastVec<8>::F rast_lanes(RastVec<8>::F v, RastVec<8>::I idx) {
    return (RastVec<8>::F)_mm256_permutevar8x32_ps((__m256)v, (__m256i)idx);
}
__attribute__((target("avx2"))) inline RastVec<8>::I rast_lanes(RastVec<8>::I v, RastVec<8>::I idx) {
    return (RastVec<8>::I)_mm256_permutevar8x32_epi32((__m256i)v, (__m256i)idx);
}
#endif

// x in every lane of a vector like v (whose lanes are not read). The
// eight-lane form is one broadcast, where the compiler would otherwise
// build the vector by inserting x lane after lane.
template <class I>
RAST_INLINE I rast_splat(I, int32_t x) {
    return x + I{};
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline RastVec<8>::I rast_splat(RastVec<8>::I, int32_t x) {
    return (RastVec<8>::I)_mm256_set1_epi32(x);
}
#endif

// The running sums of v: lane i is v[0] + .. + v[i].
template <class I>
RAST_INLINE I rast_sums(I v) {
    for (unsigned i = 1; i < sizeof(I) / 4; i++) v[i] += v[i - 1];
    return v;
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline RastVec<8>::I rast_sums(RastVec<8>::I v) {
    __m256i x = (__m256i)v;
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));   // within each half
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    // The low half's sum added to every lane of the high half.
    return (RastVec<8>::I)_mm256_add_epi32(x, _mm256_shuffle_epi32(_mm256_permute2x128_si256(x, x, 0x08), 0xFF));
}
#endif

// Runs f(s, row, n, p, m) over the pixels of N rows' spans at a time, packed
// N to a vector in drawing order (row by row, left to right) whatever the
// span lengths: lane i is pixel n[i] of the span of row y + row[i], at
// picture index p[i]; the first m lanes are pixels. s holds each row's
// values at its span's first pixel (lane r for row y + r), as RastPlane::at
// computes them.
template <int N, class Fn>
RAST_INLINE void rast_packed(const RastEdges &E, Fn f) {
    using F = typename RastVec<N>::F;
    using I = typename RastVec<N>::I;
    for (int32_t yn = E.y0; yn < E.y1; yn += N) {
        // The rows with a span, as a lane mask.
        I x0, x1;
        const I y = yn + rast_iota<N>();
        const I rows = rast_rows_vec<N>(E, yn, x0, x1) & (y < E.y1);
        if (!rast_mask(rows)) continue;
        // Each row's first pixel in the packed order, and the one after its last.
        const I len = (x1 - x0) & rows;
        const I ends = rast_sums(len), fi = ends - len;
        const int32_t total = ends[N - 1];
        const I ends3 = ends[3] + I{};
        // RastPlane::at for every lane, the scalars read from E in place.
        const F X = __builtin_convertvector(x0, F) + 0.5f - E.xA, Y = __builtin_convertvector(y, F) + 0.5f - E.yA;
        RastSplat<N> s;
        s.w = E.q[0] + E.dx[0] * X + E.dy[0] * Y;
        s.u = E.q[1] + E.dx[1] * X + E.dy[1] * Y;
        s.v = E.q[2] + E.dx[2] * X + E.dy[2] * Y;
        s.s = E.q[3] + E.dx[3] * X + E.dy[3] * Y;
        // Packed pixel k of row r lies at picture index base[r] + k.
        const I base = (y + E.pic_dy) * (int32_t)RAST_WIDTH + E.pic_dx + x0 - fi;
        I k = rast_iota<N>();
        for (int32_t k0 = 0; k0 < total; k0 += N, k += N) {
            // The row of pixel k: the number of rows that end at or before
            // it, by binary search in the (non-decreasing) row ends.
            I row = I{};
            if constexpr (N == 8) {
                // The same steps, each from a "k before the end" mask (no
                // compare for >= here), the constants read from memory. The
                // search runs one row ahead (1, 3, 5 or 7 before the last
                // step), so that ends[row] is the second step's bound and
                // fi[row], the end of the row before, the last one's.
                row = ((ends3 > k) & rast_mem<I>(rast_packed_steps[0])) + rast_mem<I>(rast_packed_steps[1]);
                row += ~(rast_lanes(ends, row) > k) & rast_mem<I>(rast_packed_steps[2]);
                row += rast_lanes(fi, row) > k;
            } else {
                for (int32_t step = N / 2; step; step >>= 1) row += (k >= rast_lanes(ends, row + (step - 1))) & step;
            }
            f(s, row, k - rast_lanes(fi, row), rast_lanes(base, row) + k, total - k0 < N ? total - k0 : N);
        }
    }
}

// The first phase of one polygon's triangles; self is the drawing loop, and
// flush its second phase.
template <int N, int BLEND, bool FOG, bool BAL, bool FADE>
RAST_INLINE void rast_batch_spans(const RastTri &T, const RastEdges *edges, int count, TriFn self,
                                  void (*flush)()) {
    using F = typename RastVec<N>::F;
    using I = typename RastVec<N>::I;
    RastBatchState &B = rast_batch;
    RastBatchPixels &X = rast_batch_px;
    const bool half = BLEND == BL_HALF || (BLEND == BL_PEN && T.blend);
    if (B.owner != self || B.half != half) {
        rast_batch_drain();
        B.owner = self, B.flush = flush, B.half = half;
    }
    B.Tile.tbase = T.tbase;
    const RastColours<N == 8> colours(T);
    const I field = rast_splat(I{}, (int32_t)colours.field), offset = rast_splat(I{}, (int32_t)colours.offset);
    const I fog_off = rast_splat(I{}, (int32_t)T.fog_off);
    int32_t used = B.count;
    // The pixel's values into the batch; the first m lanes are pixels.
    auto add = [&](const RastPixels<N> &P, const I &p, int m) __attribute__((always_inline)) {
        memcpy(&X.bk[used], &P.k, sizeof(I));
        if (FOG) {
            const I j = P.j | fog_off;
            memcpy(&X.bj[used], &j, sizeof(I));
        }
        memcpy(&X.bp[used], &p, sizeof(I));
        memcpy(&X.bf[used], &field, sizeof(I));
        memcpy(&X.bo[used], &offset, sizeof(I));
        B.Tile.template texels<N>(P.U, P.V, m, &X.bt[used]);
        used += m;
        if (used >= RAST_BATCH) {
            B.count = used;
            flush();
            used = 0;
        }
    };
    for (int t = 0; t < count; t++) {
        const RastEdges &E = edges[t];
        const RastSplat<N> d(E.dx);
        if constexpr (N == 8) {
            // Eight lanes: the pixels packed across spans, as most spans
            // are short.
            rast_packed<N>(E, [&](const RastSplat<N> &s, const I &row, const I &n, const I &p, int m)
                                      __attribute__((always_inline)) {
                // The pixel rule of rast_pixels, from each lane's own row.
                const F idx = __builtin_convertvector(n, F);
                const F w = rast_lanes(s.w, row) + idx * d.w;
                const F r = 1.0f / w;
                RastPixels<N> P;
                P.U = rast_trunc<I>(r * (rast_lanes(s.u, row) + idx * d.u));
                P.V = rast_trunc<I>(r * (rast_lanes(s.v, row) + idx * d.v));
                P.k = rast_trunc<I>(rast_min(rast_max(r * (rast_lanes(s.s, row) + idx * d.s), F{}), 63.0f + F{}));
                P.j = rast_trunc<I>(rast_min(rast_max(r * 64.0f, F{}), 8191.0f + F{}));
                add(P, p, m);
            });
        } else {
            const RastPlane Q(E);
            rast_spans<N>(E, [&](int32_t y, int32_t x0, int32_t x1) __attribute__((always_inline)) {
                const RastSplat<N> s(Q.at(y, x0));
                const int32_t row = (y + E.pic_dy) * RAST_WIDTH + E.pic_dx + x0;
                for (int32_t n = 0, span = x1 - x0; n < span; n += N) {
                    RastPixels<N> P;
                    rast_pixels<N>(P, s, d, n);
                    add(P, (row + n) + rast_iota<N>(), span - n < N ? span - n : N);
                }
            });
        }
    }
    B.count = used;
}

// The second phases are called, never inlined, from the first: they run
// once in RAST_BATCH pixels, and inlined their constants would take
// registers that the first phase's loop needs.
template <int BLEND, bool FOG, bool BAL, bool FADE>
__attribute__((noinline)) void rast_batch_flush4() {
    rast_batch_store<BLEND, FOG, BAL, FADE, false>();
}
template <int BLEND, bool FOG, bool BAL, bool FADE>
void rast_tri_batch(const RastTri &T, const RastEdges *E, int count) {
    rast_batch_spans<4, BLEND, FOG, BAL, FADE>(T, E, count, rast_tri_batch<BLEND, FOG, BAL, FADE>,
                                               rast_batch_flush4<BLEND, FOG, BAL, FADE>);
}

#if defined(__x86_64__)
#define RAST_WIDE 1
// Eight rows' spans and eight pixels of a span at once, for processors with
// AVX2 (chosen at run time). Each lane does the operations of the four-lane
// code in the same order, so the pictures are identical.
template <int BLEND, bool FOG, bool BAL, bool FADE>
__attribute__((target("avx2,bmi"), flatten, noinline)) void rast_batch_flush8() {
    rast_batch_store<BLEND, FOG, BAL, FADE, true>();
}
template <int BLEND, bool FOG, bool BAL, bool FADE>
__attribute__((target("avx2,bmi"), flatten)) void rast_tri_batch8(const RastTri &T, const RastEdges *E, int count) {
    rast_batch_spans<8, BLEND, FOG, BAL, FADE>(T, E, count, rast_tri_batch8<BLEND, FOG, BAL, FADE>,
                                               rast_batch_flush8<BLEND, FOG, BAL, FADE>);
}
#endif

// The depth pass: stencil, then the nearest w with its entry and group.
template <bool STENCIL>
void rast_tri_depth(const RastTri &T, const RastEdges *edges, int triangles) {
    const uint16_t *const stencil = T.F->stencil;
    const uint16_t id = T.id;
    const uint8_t group = T.group;
    rast_groups4(edges, triangles, [&](const RastSplat<4> &s, const RastSplat<4> &d, int32_t n, int32_t p0, int m)
                                       __attribute__((always_inline)) {
        // The same values as the colour pass.
        RastPixels<4> P;
        rast_pixels<4, false>(P, s, d, n);
        for (int i = 0; i < m; i++) {
            const int32_t p = p0 + i;
            if (STENCIL && rast_stencil_clear(stencil, (uint32_t)P.U[i], (uint32_t)P.V[i])) continue;
            if (P.w[i] > rast_depth_nearest[p]) {
                rast_depth_nearest[p] = P.w[i];
                rast_depth_id[p] = id;
                rast_depth_group[p] = group;
            }
        }
    });
}

// Seam-test mode 3: brightens what lies beneath (stencil applies); the
// other modes: a flat identifying colour.
template <int MODE, bool STENCIL>
void rast_tri_seam(const RastTri &T, const RastEdges *edges, int triangles) {
    const uint16_t *const stencil = T.F->stencil;
    uint32_t *const picture = T.F->shade.picture;
    const uint32_t flat = T.seam_colour;
    rast_groups4(edges, triangles, [&](const RastSplat<4> &s, const RastSplat<4> &d, int32_t n, int32_t p0, int m)
                                       __attribute__((always_inline)) {
        RastPixels<4> P;
        if (MODE == 3 && STENCIL) rast_pixels<4, false>(P, s, d, n);
        for (int i = 0; i < m; i++) {
            const int32_t p = p0 + i;
            if (MODE != 3) {
                picture[p] = flat;
                continue;
            }
            if (STENCIL && rast_stencil_clear(stencil, (uint32_t)P.U[i], (uint32_t)P.V[i])) continue;
            const uint32_t dst = picture[p];
            const uint32_t c = dst == 0xFF00FF ? 0x202020 : (dst & 0xFF) * 0x010101u + 0x202020;
            picture[p] = c > 0xFFFFFF ? 0xFFFFFF : c;
        }
    });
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

namespace {

RastPrep rast_prep;

// The rows and columns a polygon's window allows: window rows [ylo, yhi)
// and columns [cmin, cmax) that land inside the window and the picture, and
// the window's placement in the picture. Most polygons share their window
// with the one before, so the last one is kept with its key (vp, off).
struct RastWindow {
    int32_t key[4];
    int32_t ylo, yhi, cmin, cmax, pic_dx, pic_dy;
    bool open;   // it allows some pixel

    void set(const int32_t k[4]) {
        memcpy(key, k, sizeof key);
        const int32_t vpx = k[0], vpy = k[1], offx = k[2], offy = k[3];
        const int32_t row_lo = vpy + offy - 240, row_hi = vpy + offy + 240;   // picture rows 0..479
        ylo = row_lo > 0 ? row_lo : 0;
        yhi = 480;
        if (yhi > 2 * vpy) yhi = 2 * vpy;
        if (yhi > row_hi) yhi = row_hi;
        const int32_t col_lo = vpx - offx - 320, col_hi = vpx - offx + 320;   // picture columns 0..639
        cmin = col_lo > 0 ? col_lo : 0;
        cmax = 640;
        if (cmax > 2 * vpx) cmax = 2 * vpx;
        if (cmax > col_hi) cmax = col_hi;
        pic_dx = 320 - vpx + offx;
        pic_dy = 240 - vpy - offy;
        open = ylo < yhi && cmin < cmax;
    }
};
static_assert(offsetof(PolygonRecord, off) == offsetof(PolygonRecord, vp) + 8, "the window key is one block");

RastWindow rast_window_last;

// The pixels drawn since the marks were last made: they carry RAST_DRAWN
// and lie in picture rows [lo, hi) of picture, and all were drawn by
// polygons of priority value poc (a polygon of another value makes the
// marks first, as its marks combine with theirs).
struct RastMarks {
    uint32_t *picture;
    uint8_t *prio;
    int32_t lo, hi;
    uint8_t poc;
};
RastMarks rast_marks = {nullptr, nullptr, RAST_HEIGHT, 0, 0};

// Pixels [begin, end) of pic: each one marked drawn takes its priority mark,
// (mark & 0xFE) | poc, and loses RAST_DRAWN. Sixteen pixels a step (begin
// and end are whole rows).
void rast_marks_make(uint32_t *pic, uint8_t *prio, int32_t begin, int32_t end, uint8_t poc) {
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi8((char)0xFE), pocs = _mm_set1_epi8((char)poc);
    const __m128i clear = _mm_set1_epi32((int)~RAST_DRAWN);
    for (int32_t i = begin; i < end; i += 16) {
        __m128i a[4], d[4];
        for (int k = 0; k < 4; k++) {
            a[k] = _mm_loadu_si128((const __m128i *)&pic[i + 4 * k]);
            d[k] = _mm_srai_epi32(_mm_slli_epi32(a[k], 7), 31);   // all ones where RAST_DRAWN is set
        }
        const __m128i drawn = _mm_packs_epi16(_mm_packs_epi32(d[0], d[1]), _mm_packs_epi32(d[2], d[3]));
        if (!_mm_movemask_epi8(drawn)) continue;
        const __m128i m = _mm_loadu_si128((const __m128i *)&prio[i]);
        const __m128i marked = _mm_or_si128(_mm_and_si128(m, keep), pocs);
        _mm_storeu_si128((__m128i *)&prio[i], _mm_or_si128(_mm_and_si128(drawn, marked), _mm_andnot_si128(drawn, m)));
        for (int k = 0; k < 4; k++) _mm_storeu_si128((__m128i *)&pic[i + 4 * k], _mm_and_si128(a[k], clear));
    }
#else
    for (int32_t i = begin; i < end; i++) {
        if (pic[i] & RAST_DRAWN) {
            prio[i] = (uint8_t)((prio[i] & 0xFE) | poc);
            pic[i] &= ~RAST_DRAWN;
        }
    }
#endif
}

#if defined(__x86_64__)
// The same, 32 pixels a step. RAST_DRAWN shifted up to the sign bit survives
// the saturating packs to bytes, and the byte blend looks at the sign bit
// only; the packs work within 128-bit halves, so the four-pixel groups come
// out in the order 0, 2, 4, 6, 1, 3, 5, 7 and are put back in order.
__attribute__((target("avx2"))) void rast_marks_make8(uint32_t *pic, uint8_t *prio, int32_t begin, int32_t end,
                                                      uint8_t poc) {
    const __m256i keep = _mm256_set1_epi8((char)0xFE), pocs = _mm256_set1_epi8((char)poc);
    const __m256i clear = _mm256_set1_epi32((int)~RAST_DRAWN);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int32_t i = begin; i < end; i += 32) {
        __m256i a[4], d[4];
        for (int k = 0; k < 4; k++) {
            a[k] = _mm256_loadu_si256((const __m256i *)&pic[i + 8 * k]);
            d[k] = _mm256_slli_epi32(a[k], 7);
        }
        const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(d[0], d[1]), _mm256_packs_epi32(d[2], d[3]));
        if (!_mm256_movemask_epi8(packed)) continue;
        const __m256i drawn = _mm256_permutevar8x32_epi32(packed, order);
        const __m256i m = _mm256_loadu_si256((const __m256i *)&prio[i]);
        const __m256i marked = _mm256_or_si256(_mm256_and_si256(m, keep), pocs);
        _mm256_storeu_si256((__m256i *)&prio[i], _mm256_blendv_epi8(m, marked, drawn));
        for (int k = 0; k < 4; k++) _mm256_storeu_si256((__m256i *)&pic[i + 8 * k], _mm256_and_si256(a[k], clear));
    }
}
#endif

}  // namespace

// The marks of the pixels drawn since they were last made, on the wide path
// where it is in use.
void rast_finish() {
    rast_batch_drain();
    RastMarks &M = rast_marks;
    if (M.lo < M.hi && M.picture && M.prio) {
        const int32_t begin = M.lo * RAST_WIDTH, end = M.hi * RAST_WIDTH;
#if defined(__x86_64__)
        if (rast_wide_on())
            rast_marks_make8(M.picture, M.prio, begin, end, M.poc);
        else
#endif
            rast_marks_make(M.picture, M.prio, begin, end, M.poc);
    }
    M.lo = RAST_HEIGHT;
    M.hi = 0;
}

namespace {

// Picture rows [lo, hi) join the rows whose marks are to be made. The rows
// of every window drawn in are added when the window is set, not per
// polygon.
RAST_INLINE void rast_marks_rows(int32_t lo, int32_t hi) {
    RastMarks &M = rast_marks;
    if (lo >= hi) return;
    M.lo = lo < M.lo ? lo : M.lo;
    M.hi = hi > M.hi ? hi : M.hi;
}

const int32_t rast_no_window[4] = {};

// A polygon of another priority value than those drawn since the marks were
// made: its marks combine with theirs, so theirs are made first. The kept
// window is forgotten, so that its rows join the rows of the new marks.
__attribute__((noinline)) void rast_marks_poc(uint32_t poc) {
    rast_finish();
    rast_marks.poc = (uint8_t)poc;
    rast_window_last.set(rast_no_window);
}

// One polygon drawn on its own after rast_prepare: only the rows of its
// triangles E[0 .. n - 1] hold marks, so rast_finish need not go over the
// whole window.
void rast_marks_only(const RastEdges *E, int n) {
    int32_t lo = E[0].y0, hi = E[0].y1;
    for (int t = 1; t < n; t++) {
        lo = E[t].y0 < lo ? E[t].y0 : lo;
        hi = E[t].y1 > hi ? E[t].y1 : hi;
    }
    rast_marks.lo = RAST_HEIGHT;
    rast_marks.hi = 0;
    rast_marks_rows(lo + E[0].pic_dy, hi + E[0].pic_dy);
}

}  // namespace

namespace {
RastPolyFn rast_pick_draw8(int blend, bool fog, bool bal, bool fade);
}

// The frame's settings, read once for the polygons that follow.
void rast_prepare() {
    const RasterState &S = rast_state;
    RastPrep &P = rast_prep;
    // The waiting pixels and the marks left by a pass that was not finished
    // are stored and made when it drew into the same picture and map; those
    // of another picture are dropped, as its buffers may be gone.
    if (rast_marks.picture != S.rast_picture || rast_marks.prio != S.rast_prio_map) {
        rast_marks.lo = RAST_HEIGHT;
        rast_marks.hi = 0;
        rast_batch.count = 0;
        rast_batch.owner = nullptr;
    }
    rast_finish();
    rast_marks.picture = S.rast_picture;
    rast_marks.prio = S.rast_prio_map;
    P.ok = S.rast_frame && S.rast_picture && S.rast_prio_map;
    rast_read_model_switches();
    P.filters = rast_hidemodel >= 0 || rast_onlymodel >= 0;
    P.seam = rast_seamtest == -1 ? 0 : rast_seamtest;
    P.exact = S.rast_exact_depth == 1;
    P.depth_pass = rast_depth_pass;
    P.depth_test = P.seam == 0 && !rast_depth_pass && P.exact;
    P.roms = geo_rom3d.texel_rom && geo_rom3d.tile_map && geo_rom3d.tile_flags;
    P.alpha_on = S.rast_alpha_keep != 255;
    P.fog_used = S.rast_fog_used != 0;
    P.stencil = S.rast_frame ? S.rast_frame->stencil : nullptr;
    P.tile_map = geo_rom3d.tile_map;
    P.tile_flags = geo_rom3d.tile_flags;
    P.tol = rast_depth_tol;
    P.shade.read(S);
    rast_batch.shade = P.shade;
    if (P.fog_used) {
        if (S.rast_fog_table)
            memcpy(rast_batch_fog, S.rast_fog_table, RAST_FOG_STEPS);
        else
            memset(rast_batch_fog, 0, RAST_FOG_STEPS);
        rast_batch.shade.fog_table = rast_batch_fog;
    }
    rast_batch.Tile.init(P.tile_map, P.tile_flags, 0);
    rast_window_last.set(rast_no_window);
    const bool bal = S.rast_bal_on != 0, fade = S.rast_fade_keep != 255;
#if defined(__SSE2__)
    const bool wide = rast_wide_on();
#endif
    P.plain = P.ok && !P.filters && P.seam == 0 && !(P.depth_pass && P.exact) && P.roms;
    for (int bits = 0; bits < 32; bits++) {
        const bool poly_blend = bits & 1, poly_alpha = bits & 2, stencil = bits & 8, wrap = bits & 16;
        const bool fog = P.fog_used && (bits & 4);
        const int blend = P.alpha_on ? (poly_alpha ? BL_ALPHA : BL_PEN) : poly_blend ? BL_HALF : BL_NONE;
        TriFn &fn = P.plain_fn[bits];
#if defined(__SSE2__)
        if (!stencil && !wrap && !P.exact) {
            // Fogged or not, the polygons of a fogged frame share the
            // batch loop with fog (rast_batch_fog), so their pixels wait
            // together.
            const bool batch_fog = P.fog_used;
            fn = wide ? rast_pick_batch<true>(blend, batch_fog, bal, fade)
                      : rast_pick_batch<false>(blend, batch_fog, bal, fade);
            continue;
        }
#endif
        fn = rast_pick(blend, stencil, fog, bal, fade);
    }
    // The loop of polygons without any flag is the batch loop of blend
    // BL_NONE (BL_PEN with the alpha blend on). It is also the loop of
    // every polygon without the stencil flag whose colours do not wrap and
    // whose blend flag (alpha flag with the alpha blend on) is clear: the
    // batch loops above take no other flag, which rast_draw_batch8 counts on.
    P.draw_common = nullptr;
#if defined(__SSE2__)
    if (P.plain && wide && !P.exact) P.draw_common = rast_pick_draw8(P.alpha_on ? BL_PEN : BL_NONE, P.fog_used, bal, fade);
#endif
}

namespace {

// The polygon's colour settings: the palette base added to the colour, the
// texel shift and mask of its colour mode.
RAST_INLINE void rast_colour_fields(const PolygonRecord *poly, RastTri &T) {
    // Colour mode: the palette base added to the colour, the texel shift
    // (bits 8-15) and mask (bits 16-23).
    static const uint32_t cm_mode[8] = {0xFF0000, 0xFF0000, 0x0F04E0, 0x0F00E0, 0x0306EC, 0x0304EC, 0x0302EC, 0x0300EC};
    const uint32_t cm = cm_mode[(uint32_t)poly->cmode & 7];
    T.cbase = (uint32_t)poly->color + (cm & 0xFF);
    T.cshift = (cm >> 8) & 0xFF;
    T.cmask = cm >> 16;
}

// The polygon's colours wrap round the palette's end (after rast_colour_fields).
RAST_INLINE uint32_t rast_colours_wrap(const RastTri &T) { return (T.cbase & 0x7FFF) + T.cmask > 0x7FFF; }

// The colour pass's loop, by the polygon's flags (after rast_colour_fields).
RAST_INLINE TriFn rast_colour_loop(const RastPrep &P, const PolygonRecord *poly, const RastTri &T) {
    return P.plain_fn[(poly->blend != 0) | (poly->alpha != 0) << 1 | (poly->fog_on != 0) << 2 |
                      (poly->stencil != 0) << 3 | rast_colours_wrap(T) << 4];
}

// The polygon's other settings.
RAST_INLINE void rast_other_fields(const RastPrep &P, const PolygonRecord *poly, RastTri &T) {
    T.F = &P;
    T.tbase = (uint32_t)poly->tbase;
    T.blend = poly->blend;
    T.fog_off = P.fog_used && poly->fog_on ? 0 : RAST_FOG_STEPS;
    T.depth_test = P.depth_test;
    T.id = (uint16_t)((poly->entry & 0x3FFF) + 1);
    T.group = (uint8_t)(poly->zkey >> 21);
}

// A polygon of another priority value than the last makes the marks first.
RAST_INLINE void rast_poc_check(const PolygonRecord *poly) {
    if ((uint8_t)poly->poc != rast_marks.poc) rast_marks_poc((uint32_t)poly->poc);
}

// The polygon's drawing loop and its own settings; false when the polygon
// is not drawn.
RAST_INLINE bool rast_setup(const PolygonRecord *poly, RastTri &T, TriFn &draw) {
    const RastPrep &P = rast_prep;
    rast_colour_fields(poly, T);
    if (P.plain) {
        draw = rast_colour_loop(P, poly, T);
    } else {
        if (!P.ok) return false;
        if (P.filters) {
            if (rast_hidemodel >= 0 && rast_hidemodel == poly->model) return false;
            if (rast_onlymodel >= 0 && rast_onlymodel != poly->model) return false;
        }
        if (P.seam == 3) {
            if (rast_seammodel >= 0 ? poly->model != rast_seammodel : !(poly->blend || poly->alpha)) return false;
            draw = poly->stencil ? rast_tri_seam<3, true> : rast_tri_seam<3, false>;
        } else if (P.seam != 0) {
            draw = rast_tri_seam<0, false>;
            T.seam_colour = P.seam == 2 ? ((((uint32_t)poly->entry << 12) & 0xFFF000) | ((poly->zkey >> 9) & 0xFFF))
                                        : (poly->zkey & 0xFFFFFF);
        } else if (P.depth_pass && P.exact) {
            draw = poly->stencil ? rast_tri_depth<true> : rast_tri_depth<false>;
        } else {
            if (!P.roms) return false;
            draw = rast_colour_loop(P, poly, T);
        }
    }
    rast_other_fields(P, poly, T);
    rast_poc_check(poly);
    return true;
}


// The polygon's window; null when it allows no pixel.
RAST_INLINE const RastWindow *rast_window(const PolygonRecord *poly) {
    RastWindow &W = rast_window_last;
    if (memcmp(W.key, poly->vp, sizeof W.key) != 0) {
        W.set(poly->vp);
        rast_marks_rows(W.ylo + W.pic_dy, W.yhi + W.pic_dy);
    }
    return W.open ? &W : nullptr;
}

// Triangle (ia, ib, ic) of the polygon in window W: its rows, columns and
// gradients; false when it covers no pixel.
RAST_INLINE bool rast_edges(const PolygonRecord *poly, const RastWindow &W, int ia, int ib, int ic, RastEdges &E) {
    // Top to bottom by screen y; a swap only when the first is strictly lower.
    const float *A = poly->verts[ia], *B = poly->verts[ib], *C = poly->verts[ic];
    const float *t;
    if (A[1] > B[1]) t = A, A = B, B = t;
    if (B[1] > C[1]) t = B, B = C, C = t;
    if (A[1] > B[1]) t = A, A = B, B = t;
    E.xA = A[0], E.yA = A[1], E.xB = B[0], E.yB = B[1], E.xC = C[0], E.yC = C[1];
    const float det = (E.xB - E.xA) * (E.yC - E.yA) - (E.xC - E.xA) * (E.yB - E.yA);
    if (!(__builtin_fabsf(det) > 0.0f)) return false;   // zero or NaN

    // Rows: window rows 0..479 that land inside the window and the picture.
    const float ry0 = E.yA - 0.5f, ry1 = E.yC - 0.5f;
    if (!(ry0 <= ry1)) return false;   // NaN
#if defined(__SSE2__)
    // rast_ceil_limited of both at once.
    int32_t y0, y1;
    {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_setr_ps(ry0, ry1, 0.0f, 0.0f), _mm_set1_ps(-1.0f)), _mm_set1_ps(481.0f));
        const __m128i t = _mm_cvttps_epi32(v);
        const __m128i c = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(t), v)));
        y0 = _mm_cvtsi128_si32(c);
        y1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(c, 1));
    }
#else
    int32_t y0 = rast_ceil_limited(ry0, 480.0f), y1 = rast_ceil_limited(ry1, 480.0f);
#endif
    if (y0 < W.ylo) y0 = W.ylo;
    if (y1 > W.yhi) y1 = W.yhi;
    if (y0 >= y1) return false;
    E.y0 = y0;
    E.y1 = y1;
    // cmin, cmax, pic_dx and pic_dy in one block.
    static_assert(offsetof(RastEdges, pic_dy) - offsetof(RastEdges, cmin) == 12 &&
                      offsetof(RastWindow, pic_dy) - offsetof(RastWindow, cmin) == 12,
                  "the window's columns and placement are one block");
    memcpy(&E.cmin, &W.cmin, 16);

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
    return true;
}

}  // namespace

void rast_draw_triangle(const PolygonRecord *poly, int ia, int ib, int ic) {
    rast_prepare();
    RastTri T;
    TriFn draw;
    RastEdges E;
    if (!rast_setup(poly, T, draw)) return;
    const RastWindow *W = rast_window(poly);
    if (W && rast_edges(poly, *W, ia, ib, ic, E)) {
        rast_marks_only(&E, 1);
        draw(T, &E, 1);
    }
    rast_finish();
}

namespace {

// The polygon's triangles, the fan (0, j - 1, j), in its window (set for
// the polygon); returns the triangle count, 0 when nothing is drawn.
RAST_INLINE int rast_fan_edges(const PolygonRecord *poly, RastEdges *E) {
    const RastWindow *W = rast_window(poly);
    if (!W) return 0;
    // Most polygons are one triangle: the first is set up on its own, with
    // its vertices and place known.
    const int count = poly->vertex_count < GEO_MAX_VERTS ? poly->vertex_count : GEO_MAX_VERTS;
    if (count < 3) return 0;
    int n = rast_edges(poly, *W, 0, 1, 2, E[0]);
    for (int j = 3; j < count; j++) n += rast_edges(poly, *W, 0, j - 1, j, E[n]);
    return n;
}

// The polygon's drawing loop, settings and triangles (the fan (0, j - 1, j)
// in its window); returns the triangle count, 0 when nothing is drawn.
RAST_INLINE int rast_polygon_edges(const PolygonRecord *poly, RastTri &T, TriFn &draw, RastEdges *E) {
    if (!rast_setup(poly, T, draw)) return 0;
    return rast_fan_edges(poly, E);
}

}  // namespace

void rast_draw_polygon(const PolygonRecord *poly) {
    rast_prepare();
    RastTri T;
    TriFn draw;
    RastEdges E[GEO_MAX_VERTS - 2];
    if (const int n = rast_polygon_edges(poly, T, draw, E)) {
        rast_marks_only(E, n);
        draw(T, E, n);
    }
    rast_finish();
}

namespace {

// Triangles E[0 .. n - 1] of a polygon drawn after rast_prepare by its loop
// draw. Pixels waiting from polygons of another loop are stored first.
RAST_INLINE void rast_draw_loop(const RastTri &T, TriFn draw, const RastEdges *E, int n) {
    if (rast_batch.owner && draw != rast_batch.owner) rast_batch_drain();
    draw(T, E, n);
}

#if defined(RAST_WIDE)
// A polygon drawn after rast_prepare where most polygons take the eight-lane
// batch loop common (those without any flag): when it does, its first phase
// runs in this function, so that the set-up and triangles pass to it in
// registers rather than through memory and a call.
template <int BLEND, bool FOG, bool BAL, bool FADE>
__attribute__((target("avx2,bmi"), flatten)) void rast_draw_batch8(const PolygonRecord *poly) {
    const TriFn common = rast_tri_batch8<BLEND, FOG, BAL, FADE>;
    const RastPrep &P = rast_prep;
    // This runs in an ordinary colour pass (rast_prep.plain) without the
    // exact-depth test, where common is the loop of a polygon without the
    // stencil flag whose colours do not wrap and whose blend flag (its
    // alpha flag where the alpha blend is on) is clear, fogged or not; the
    // others take their own.
    RastTri T;
    rast_colour_fields(poly, T);
    const int32_t blend_flag = P.alpha_on ? poly->alpha : poly->blend;
    const bool plain = (blend_flag | poly->stencil) == 0 && !rast_colours_wrap(T);
    const TriFn draw = plain ? common : rast_colour_loop(P, poly, T);
    rast_poc_check(poly);
    RastEdges E[GEO_MAX_VERTS - 2];
    const int n = rast_fan_edges(poly, E);
    if (!n) return;
    if (draw == common) {
        rast_other_fields(P, poly, T);
        rast_batch_spans<8, BLEND, FOG, BAL, FADE>(T, E, n, common, rast_batch_flush8<BLEND, FOG, BAL, FADE>);
    } else {
        // The other loops are called with a copy, so that the settings
        // need not be made in memory for the common one (which only reads
        // some of them).
        RastTri U = T;
        rast_other_fields(P, poly, U);
        rast_draw_loop(U, draw, E, n);
    }
}
#endif

// rast_draw_batch8 for the loop rast_pick_batch<true>(blend, fog, bal, fade)
// (blend BL_NONE or BL_PEN, those of polygons without any flag); null
// without the eight-lane loops.
RastPolyFn rast_pick_draw8(int blend, bool fog, bool bal, bool fade) {
#if defined(RAST_WIDE)
    static const RastPolyFn fns[16] = {
        rast_draw_batch8<BL_NONE, false, false, false>, rast_draw_batch8<BL_NONE, false, false, true>,
        rast_draw_batch8<BL_NONE, false, true, false>,  rast_draw_batch8<BL_NONE, false, true, true>,
        rast_draw_batch8<BL_NONE, true, false, false>,  rast_draw_batch8<BL_NONE, true, false, true>,
        rast_draw_batch8<BL_NONE, true, true, false>,   rast_draw_batch8<BL_NONE, true, true, true>,
        rast_draw_batch8<BL_PEN, false, false, false>,  rast_draw_batch8<BL_PEN, false, false, true>,
        rast_draw_batch8<BL_PEN, false, true, false>,   rast_draw_batch8<BL_PEN, false, true, true>,
        rast_draw_batch8<BL_PEN, true, false, false>,   rast_draw_batch8<BL_PEN, true, false, true>,
        rast_draw_batch8<BL_PEN, true, true, false>,    rast_draw_batch8<BL_PEN, true, true, true>,
    };
    if (blend != BL_NONE && blend != BL_PEN) return nullptr;
    return fns[(blend == BL_PEN) << 3 | fog << 2 | bal << 1 | fade];
#else
    (void)blend, (void)fog, (void)bal, (void)fade;
    return nullptr;
#endif
}

// rast_draw_prepared where no loop serves every polygon (rast_prep.draw_common
// null). Kept apart so that the common way in needs no stack frame.
__attribute__((noinline)) void rast_draw_general(const PolygonRecord *poly) {
    RastTri T;
    TriFn draw;
    RastEdges E[GEO_MAX_VERTS - 2];
    if (const int n = rast_polygon_edges(poly, T, draw, E)) rast_draw_loop(T, draw, E, n);
}

}  // namespace

void rast_draw_prepared(const PolygonRecord *poly) {
    if (rast_prep.draw_common)
        rast_prep.draw_common(poly);
    else
        rast_draw_general(poly);
}
