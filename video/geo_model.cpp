// Point-ROM model decoder. A model is a run of polygons in 32-bit words:
// header 0, header 1, an optional depth word, a shade word or one normal
// word per vertex, then three words (X, Y, Z) per vertex; the last polygon
// has bit 16 of header 0.
#include "video/geo_model.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "gamedata/game_desc.h"
#include "video/geo_roms.h"
#include "video/geo_transform.h"

enum { GEO_MAX_MODEL_VERTS = 15, GEO_MAX_DRAWN_VERTS = 7 };

// Switches, read once: the model whose vertices [UV] logs (-2 unread, -1
// off) with its line count over the run, and the half-translucent near
// rejection depth (-2 unread, -1 off).
static int32_t geo_uvlog_model = -2;
static uint32_t geo_uvlog_lines;
static float geo_zreject = -2.0f;

static int32_t geo_get_uvlog_model() {
    if (geo_uvlog_model == -2) {
        const char *s = getenv("QP7_UVLOG");
        char *end = nullptr;
        long v = s ? strtol(s, &end, 10) : -1;
        geo_uvlog_model = (s && end != s && v >= 0 && v <= 65535) ? (int32_t)v : -1;
    }
    return geo_uvlog_model;
}

static float geo_get_zreject() {
    if (geo_zreject == -2.0f) {
        const char *s = getenv("QP7_ZREJECT");
        char *end = nullptr;
        float v = s ? strtof(s, &end) : -1.0f;
        geo_zreject = (s && end != s && v >= 0.0f) ? v : -1.0f;
    }
    return geo_zreject;
}

static inline int32_t geo_coord24(uint32_t word) { return (int32_t)(word << 8) >> 8; }

// A 10-bit normal component: magnitude in bits 0-8, sign in bit 9; a set
// sign gives the complement of the magnitude.
static inline int32_t geo_normal_component(uint32_t c) {
    int32_t m = (int32_t)(c & 0x1FF);
    return (c & 0x200) ? -(m + 1) : m;
}

static inline void geo_normalise(float v[3]) {
    float len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 0.0f) {
#if defined(__SSE2__)
        // The three quotients in one division (each lane is the scalar quotient).
        alignas(16) float q[4];
        _mm_store_ps(q, _mm_div_ps(_mm_setr_ps(v[0], v[1], v[2], 1.0f), _mm_set1_ps(len)));
        v[0] = q[0];
        v[1] = q[1];
        v[2] = q[2];
#else
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
#endif
    }
}

// a . (b x c)
static inline float geo_triple(const float *a, const float *b, const float *c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
           a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// What stays the same over one entry's polygons.
struct GeoModelEntry {
    const DisplayListEntry *e;
    const uint32_t *a, *b;   // the model and the second model
    bool blended;
    float w, w1;             // the second model's weight and the first's
    float light[3];          // the light vector turned and normalised
    bool light_ready;
    float half;              // texel centre offset of polygons without stencil
    float tex_u, tex_v;
    float cx, cy, focal;     // projection
    bool mirror;
};

// One parsed polygon of a batch.
struct GeoModelPolygon {
    uint32_t pos;          // word offset in the model
    uint32_t h0, h1, depth_word, shade_word;
    uint8_t n, normals, verts;
    uint8_t first;         // its first vertex in the batch's vertex arrays (drawn polygons)
};

// Polygons are decoded in batches: the headers first, then the vertices of
// the whole batch four at a time where the steps allow (so that the
// lighting and projection of many vertices overlap), then the polygons one
// by one.
// The vertex arrays are padded to a whole number of the widest lanes.
enum { GEO_LANES_MAX = 8 };
enum { GEO_BATCH_POLYGONS = 32, GEO_BATCH_VERTS = GEO_BATCH_POLYGONS * GEO_MAX_DRAWN_VERTS + GEO_LANES_MAX };

// The batch's vertices, one array per value: camera space (x unmirrored);
// for the polygons wholly in front of the near plane, the projection as
// the record holds it and z x 16384 (z = 0 taken as 1); and each vertex's
// flags.
enum { GEO_VERTEX_IN_FRONT = 1, GEO_VERTEX_NEAR = 2 };   // z >= the near plane; z < the rejection depth
struct GeoModelBatch {
    alignas(32) float x[GEO_BATCH_VERTS], y[GEO_BATCH_VERTS], z[GEO_BATCH_VERTS];
    alignas(32) float u[GEO_BATCH_VERTS], v[GEO_BATCH_VERTS], shade[GEO_BATCH_VERTS];
    alignas(32) int32_t lit[GEO_BATCH_VERTS];   // -1 where the shade comes from the normal
    alignas(32) float px[GEO_BATCH_VERTS], py[GEO_BATCH_VERTS], pr[GEO_BATCH_VERTS];
    alignas(32) float pu[GEO_BATCH_VERTS], pv[GEO_BATCH_VERTS], ps[GEO_BATCH_VERTS];
    alignas(32) float pm[GEO_BATCH_VERTS];
    alignas(32) uint32_t flags[GEO_BATCH_VERTS];
    uint32_t every;   // the flags common to all the batch's vertices
    // The vertex words of both models (x, y, z with the texture bits) and
    // the normal words (0 where unlit), and the texel centre offset.
    alignas(32) uint32_t wx[GEO_BATCH_VERTS], wy[GEO_BATCH_VERTS], wz[GEO_BATCH_VERTS];
    alignas(32) uint32_t wx2[GEO_BATCH_VERTS], wy2[GEO_BATCH_VERTS], wz2[GEO_BATCH_VERTS];
    alignas(32) uint32_t nw[GEO_BATCH_VERTS], nw2[GEO_BATCH_VERTS];
    alignas(32) float h[GEO_BATCH_VERTS];
};

static void geo_model_light(GeoModelEntry &m) {
    const DisplayListEntry *e = m.e;
    if (!m.light_ready) {
        geo_transform_normal(e, e->light[0], e->light[1], e->light[2], m.light);
        geo_normalise(m.light);
        m.light_ready = true;
    }
}

#if defined(__SSE2__)
#define GEO_INLINE __attribute__((always_inline)) inline

// Lane vectors of N floats or 32-bit integers (GCC vector extensions). The
// vertex steps are written once for any width; the eight-lane instance is
// compiled for AVX2 where it is inlined. Nothing with these types crosses a
// call that is not inlined, so the ABI notes of wide vectors do not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
template <int N>
struct GeoVec;
template <>
struct GeoVec<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
};
template <>
struct GeoVec<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
    typedef uint32_t U __attribute__((vector_size(32)));
};

template <class V, class T>
GEO_INLINE V geo_splat(T x) {
    V v;
    for (unsigned i = 0; i < sizeof(V) / sizeof(T); i++) v[i] = x;
    return v;
}

// The single instructions the vector extensions do not name: pmaddwd (pairs
// of 16-bit products summed), sqrtps, maxps (a > b ? a : b) and minps
// (a < b ? a : b). The eight-lane forms are only ever inlined into the AVX2
// batch (a target-specific function cannot be forced inline into a template
// that is not).
GEO_INLINE GeoVec<4>::I geo_madd(GeoVec<4>::I a, GeoVec<4>::I b) {
    return (GeoVec<4>::I)_mm_madd_epi16((__m128i)a, (__m128i)b);
}
GEO_INLINE GeoVec<4>::F geo_sqrt(GeoVec<4>::F a) { return (GeoVec<4>::F)_mm_sqrt_ps((__m128)a); }
GEO_INLINE GeoVec<4>::F geo_max(GeoVec<4>::F a, GeoVec<4>::F b) {
    return (GeoVec<4>::F)_mm_max_ps((__m128)a, (__m128)b);
}
GEO_INLINE GeoVec<4>::F geo_min(GeoVec<4>::F a, GeoVec<4>::F b) {
    return (GeoVec<4>::F)_mm_min_ps((__m128)a, (__m128)b);
}
#if defined(__x86_64__)
#define GEO_WIDE 1
__attribute__((target("avx2"))) inline GeoVec<8>::I geo_madd(GeoVec<8>::I a, GeoVec<8>::I b) {
    return (GeoVec<8>::I)_mm256_madd_epi16((__m256i)a, (__m256i)b);
}
__attribute__((target("avx2"))) inline GeoVec<8>::F geo_sqrt(GeoVec<8>::F a) {
    return (GeoVec<8>::F)_mm256_sqrt_ps((__m256)a);
}
__attribute__((target("avx2"))) inline GeoVec<8>::F geo_max(GeoVec<8>::F a, GeoVec<8>::F b) {
    return (GeoVec<8>::F)_mm256_max_ps((__m256)a, (__m256)b);
}
__attribute__((target("avx2"))) inline GeoVec<8>::F geo_min(GeoVec<8>::F a, GeoVec<8>::F b) {
    return (GeoVec<8>::F)_mm256_min_ps((__m256)a, (__m256)b);
}
#endif

// a where the mask lane is set, else b.
template <class F, class I>
GEO_INLINE F geo_select(const I &mask, const F &a, const F &b) {
    return (F)((mask & (I)a) | (~mask & (I)b));
}

// Component i of the model transform of N vertices (the rows as 16-bit
// pairs: ab = a_i | b_i << 16, c = c_i), exactly geo_transform_vertex: each
// coordinate is split into its high 12 bits (signed) and low 12 bits so that
// every product and sum fits 32 bits, and
// (M v) >> 14 = (M v_hi + ((M v_lo) >> 12)) >> 2, both shifts arithmetic.
template <int N>
struct GeoLanesXYZ {
    typename GeoVec<N>::I xy_lo, xy_hi, z_lo, z_hi;
};
template <int N>
GEO_INLINE GeoLanesXYZ<N> geo_split_lanes(const typename GeoVec<N>::U &wx, const typename GeoVec<N>::U &wy,
                                          const typename GeoVec<N>::U &wz) {
    using I = typename GeoVec<N>::I;
    // The 24-bit signed coordinates.
    const I x = (I)(wx << 8) >> 8, y = (I)(wy << 8) >> 8, z = (I)(wz << 8) >> 8;
    GeoLanesXYZ<N> r;
    r.xy_lo = (x & 0xFFF) | (I)((typename GeoVec<N>::U)(y & 0xFFF) << 16);
    r.xy_hi = ((x >> 12) & 0xFFFF) | (I)((typename GeoVec<N>::U)(y >> 12) << 16);
    r.z_lo = z & 0xFFF;
    r.z_hi = (z >> 12) & 0xFFFF;
    return r;
}
template <int N>
GEO_INLINE typename GeoVec<N>::F geo_transform_lanes(const GeoLanesXYZ<N> &v, const typename GeoVec<N>::I &ab,
                                                     const typename GeoVec<N>::I &c, const typename GeoVec<N>::F &scale,
                                                     const typename GeoVec<N>::F &t) {
    using I = typename GeoVec<N>::I;
    using F = typename GeoVec<N>::F;
    const I lo = geo_madd(v.xy_lo, ab) + geo_madd(v.z_lo, c);
    const I hi = geo_madd(v.xy_hi, ab) + geo_madd(v.z_hi, c);
    const I p = (hi + (lo >> 12)) >> 2;
    return (__builtin_convertvector(p, F) * scale + t) * (1.0f / 16384.0f);
}

// The three 10-bit sign-magnitude components of N normal words
// (a set sign gives the complement of the magnitude).
template <int N>
GEO_INLINE void geo_normal_lanes(const typename GeoVec<N>::U &w, typename GeoVec<N>::I c[3]) {
    using I = typename GeoVec<N>::I;
    const typename GeoVec<N>::U f[3] = {w >> 20, w >> 10, w};
    for (int i = 0; i < 3; i++) c[i] = (I)(f[i] & 0x1FF) ^ ((I)(f[i] << 22) >> 31);
}

// What the vertex lanes need of the entry, as scalars.
struct GeoLaneSetup {
    int32_t ab[3], cc[3], nab[3], nc[3];   // the rows as 16-bit pairs
    float scale, tr[3], w, w1, tex_u, tex_v, light[3], mult, ambient, cx, cy, focal, flip;
    float znear, zreject;
};

// The camera-space position, texture position and shade of every vertex of
// the batch (N at a time, one per lane; every lane does the scalar steps in
// the scalar order), and their projection as geo_project_vertices makes it;
// z = 0 (only with the near plane at 0 or below) is taken as z = 1.
template <int N>
GEO_INLINE void geo_vertex_lanes(const GeoLaneSetup &s, bool blended, bool lit, int nv, GeoModelBatch &bt) {
    using F = typename GeoVec<N>::F;
    using I = typename GeoVec<N>::I;
    using U = typename GeoVec<N>::U;
    I ab[3], cc[3], nab[3], nc[3];
    F tr[3];
    for (int i = 0; i < 3; i++) {
        ab[i] = geo_splat<I>(s.ab[i]);
        cc[i] = geo_splat<I>(s.cc[i]);
        nab[i] = geo_splat<I>(s.nab[i]);
        nc[i] = geo_splat<I>(s.nc[i]);
        tr[i] = geo_splat<F>(s.tr[i]);
    }
    const F scale = geo_splat<F>(s.scale), w = geo_splat<F>(s.w), w1 = geo_splat<F>(s.w1);
    const F tex_u = geo_splat<F>(s.tex_u), tex_v = geo_splat<F>(s.tex_v);
    const F zero = geo_splat<F>(0.0f), one = geo_splat<F>(1.0f);
    const F unit = geo_splat<F>(1.0f / 4194304.0f);
    const F lx = geo_splat<F>(s.light[0]), ly = geo_splat<F>(s.light[1]), lz = geo_splat<F>(s.light[2]);
    const F mult = geo_splat<F>(s.mult), ambient = geo_splat<F>(s.ambient);
    const F full = geo_splat<F>(64.0f), scale14 = geo_splat<F>(16384.0f);
    const F cx = geo_splat<F>(s.cx), cy = geo_splat<F>(s.cy), focal = geo_splat<F>(s.focal);
    const I flip = (I)geo_splat<F>(s.flip);
    const F znear = geo_splat<F>(s.znear), zreject = geo_splat<F>(s.zreject);
    I every = geo_splat<I>(-1), lane;
    for (int i = 0; i < N; i++) lane[i] = i;
    const I count = geo_splat<I>(nv);
    for (int k = 0; k < nv; k += N) {
        const U wx = *(const U *)(bt.wx + k), wy = *(const U *)(bt.wy + k), wz = *(const U *)(bt.wz + k);
        const GeoLanesXYZ<N> v1 = geo_split_lanes<N>(wx, wy, wz);
        F pos[3];
        for (int i = 0; i < 3; i++) pos[i] = geo_transform_lanes<N>(v1, ab[i], cc[i], scale, tr[i]);
        if (blended) {
            const GeoLanesXYZ<N> v2 =
                geo_split_lanes<N>(*(const U *)(bt.wx2 + k), *(const U *)(bt.wy2 + k), *(const U *)(bt.wz2 + k));
            for (int i = 0; i < 3; i++) pos[i] = pos[i] * w1 + geo_transform_lanes<N>(v2, ab[i], cc[i], scale, tr[i]) * w;
        }
        *(F *)(bt.x + k) = pos[0];
        *(F *)(bt.y + k) = pos[1];
        *(F *)(bt.z + k) = pos[2];

        // Texture position: the 12-bit u and v from the top bytes.
        const I u12 = (I)((wx >> 28) << 8 | wy >> 24);
        const I v12 = (I)(((wx >> 24) & 0xF) << 8 | wz >> 24);
        const F h = *(const F *)(bt.h + k);
        const F u = (__builtin_convertvector(u12, F) + h) + tex_u;
        const F v = (__builtin_convertvector(v12, F) + h) + tex_v;

        F shade = *(const F *)(bt.shade + k);
        if (lit) {
            // The normal turned by the matrix as stored, normalised and
            // lit. A blended component is within +-3,584, so the sums fit 32 bits.
            I c[3];
            geo_normal_lanes<N>(*(const U *)(bt.nw + k), c);
            if (blended) {
                I c2[3];
                geo_normal_lanes<N>(*(const U *)(bt.nw2 + k), c2);
                for (int i = 0; i < 3; i++)
                    c[i] = __builtin_convertvector(
                        __builtin_convertvector(c[i], F) * w1 + __builtin_convertvector(c2[i], F) * w, I);
            }
            const I nab_in = (c[0] & 0xFFFF) | (I)((U)c[1] << 16);
            const I nc_in = c[2] & 0xFFFF;
            F n[3];
            for (int i = 0; i < 3; i++)
                n[i] = __builtin_convertvector(geo_madd(nab_in, nab[i]) + geo_madd(nc_in, nc[i]), F) * unit;
            const F len = geo_sqrt((n[0] * n[0] + n[1] * n[1]) + n[2] * n[2]);
            // A zero length leaves the (zero) normal as it is.
            const F safe = geo_select((I)(len != zero), len, one);
            for (int i = 0; i < 3; i++) n[i] = n[i] / safe;
            const F d = (n[0] * lx + n[1] * ly) + n[2] * lz;
            // max(d, 0) is "d > 0 ? d : 0"; max(0, s) is "s < 0 ? 0 : s" and
            // min(64, s) is "s > 64 ? 64 : s", NaN included.
            const F sh = geo_min(full, geo_max(zero, mult * geo_max(d, zero) + ambient));
            shade = geo_select(*(const I *)(bt.lit + k), sh, shade);
            *(F *)(bt.shade + k) = shade;
        }
        *(F *)(bt.u + k) = u;
        *(F *)(bt.v + k) = v;

        const F z = pos[2];
        const I at0 = (I)(z == zero);
        const F dz = geo_select(at0, one, z);
        const F qx = (F)((I)pos[0] ^ flip) / dz;
        const F qy = pos[1] / dz;
        const F rz = one / dz;
        // A NaN z is neither in front nor near.
        const I flags = ((I)(z >= znear) & (int32_t)GEO_VERTEX_IN_FRONT) | ((I)(z < zreject) & (int32_t)GEO_VERTEX_NEAR);
        *(F *)(bt.px + k) = cx + qx * focal;
        *(F *)(bt.py + k) = cy - qy * focal;
        *(F *)(bt.pr + k) = rz;
        *(F *)(bt.pu + k) = u * rz;
        *(F *)(bt.pv + k) = v * rz;
        *(F *)(bt.ps + k) = shade * rz;
        *(F *)(bt.pm + k) = geo_select(at0, scale14, z * scale14);
        *(I *)(bt.flags + k) = flags;
        every &= flags | ~(I)(lane + k < count);
    }
    bt.every = ~0u;
    for (int i = 0; i < N; i++) bt.every &= (uint32_t)every[i];
}

static void geo_vertex_batch4(const GeoLaneSetup &s, bool blended, bool lit, int nv, GeoModelBatch &bt) {
    geo_vertex_lanes<4>(s, blended, lit, nv, bt);
}
#if defined(GEO_WIDE)
__attribute__((target("avx2"), flatten)) static void geo_vertex_batch8(const GeoLaneSetup &s, bool blended, bool lit,
                                                                       int nv, GeoModelBatch &bt) {
    geo_vertex_lanes<8>(s, blended, lit, nv, bt);
}
#endif
#endif

// The eight-lane vertex path: -1 until the processor has been asked.
// Atomic, as either the worker or the main thread may be the first to build.
static std::atomic<int32_t> geo_wide{-1};

static inline int32_t geo_wide_supported() {
#if defined(GEO_WIDE)
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    return 0;
#endif
}

static inline bool geo_wide_on() {
    int32_t w = geo_wide.load(std::memory_order_relaxed);
    if (w < 0) {
        w = geo_wide_supported();
        geo_wide.store(w, std::memory_order_relaxed);
    }
    return w == 1;
}

int geo_use_wide(int on) {
    const int32_t w = on ? geo_wide_supported() : 0;
    geo_wide.store(w, std::memory_order_relaxed);
    return w;
}

// The words of a polygon's vertices into the batch (N, when not 0, is n),
// with the texel centre offset and the shade or the mark to light it.
template <int N>
static inline __attribute__((always_inline)) void geo_gather_polygon(const GeoModelEntry &m, const GeoModelPolygon &g,
                                                                     int n, GeoModelBatch &bt) {
    if (N) n = N;
    const uint32_t shading = (g.h0 >> 19) & 3;
    const bool normals = shading == 3;
    const float h = ((g.h1 >> 11) & 1) ? 0.0f : m.half;
    const int k0 = g.first;
    const uint32_t *vw = m.a + g.pos + g.verts;
#if defined(__SSE2__)
    if (N == 3 && !m.blended) {
        // A triangle's nine words in two loads and one, dealt out four lanes
        // at a time: the fourth lane is the next polygon's first vertex (or
        // padding) and is written again after this.
        const __m128 p0 = _mm_loadu_ps((const float *)vw), p1 = _mm_loadu_ps((const float *)vw + 4);
        const __m128 p2 = _mm_load_ss((const float *)vw + 8);
        const __m128 y = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(0, 0, 1, 1));   // y0 y0 y1 y1
        const __m128 z = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(1, 1, 2, 2));   // z0 z0 z1 z1
        _mm_storeu_ps((float *)bt.wx + k0, _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 2, 3, 0)));
        _mm_storeu_ps((float *)bt.wy + k0, _mm_shuffle_ps(y, p1, _MM_SHUFFLE(3, 3, 2, 0)));
        _mm_storeu_ps((float *)bt.wz + k0, _mm_shuffle_ps(z, p2, _MM_SHUFFLE(0, 0, 2, 0)));
        _mm_storeu_ps(bt.h + k0, _mm_set1_ps(h));
        if (normals) {
            _mm_storeu_ps((float *)bt.nw + k0, _mm_loadu_ps((const float *)(m.a + g.pos + g.normals)));
            _mm_storeu_ps((float *)bt.lit + k0, _mm_castsi128_ps(_mm_set1_epi32(-1)));
            _mm_storeu_ps(bt.shade + k0, _mm_setzero_ps());
        } else {
            const uint32_t sw = g.shade_word;
            _mm_storeu_ps((float *)bt.nw + k0, _mm_setzero_ps());
            _mm_storeu_ps((float *)bt.lit + k0, _mm_setzero_ps());
            _mm_storeu_ps(bt.shade + k0, shading == 2 ? _mm_set1_ps(64.0f)
                                                      : _mm_setr_ps((float)(sw >> 24), (float)((sw >> 16) & 0xFF),
                                                                    (float)((sw >> 8) & 0xFF), 0.0f));
        }
        return;
    }
#endif
    for (int i = 0; i < n; i++) {
        bt.wx[k0 + i] = vw[3 * i];
        bt.wy[k0 + i] = vw[3 * i + 1];
        bt.wz[k0 + i] = vw[3 * i + 2];
        bt.h[k0 + i] = h;
    }
    if (m.blended) {
        const uint32_t *vw2 = m.b + g.pos + g.verts;
        for (int i = 0; i < n; i++) {
            bt.wx2[k0 + i] = vw2[3 * i];
            bt.wy2[k0 + i] = vw2[3 * i + 1];
            bt.wz2[k0 + i] = vw2[3 * i + 2];
        }
    }
    if (normals) {
        const uint32_t *nw = m.a + g.pos + g.normals, *nw2 = m.b + g.pos + g.normals;
        for (int i = 0; i < n; i++) {
            bt.nw[k0 + i] = nw[i];
            bt.lit[k0 + i] = -1;
            bt.shade[k0 + i] = 0.0f;   // lit below
        }
        if (m.blended)
            for (int i = 0; i < n; i++) bt.nw2[k0 + i] = nw2[i];
    } else {
        for (int i = 0; i < n; i++) {
            bt.nw[k0 + i] = 0;
            bt.lit[k0 + i] = 0;
            bt.nw2[k0 + i] = 0;
            bt.shade[k0 + i] = shading == 2 ? 64.0f : (float)((g.shade_word >> (8 * (3 - (i & 3)))) & 0xFF);
        }
    }
}

// The vertices of the batch's drawn polygons (their words gathered into
// bt; lit when any of them is lit by its normals): camera-space position,
// texture position and shade, then the projection of every vertex (used
// by the polygons that need no clip).
static void geo_model_vertices(GeoModelEntry &m, bool lit, int nv, float znear, float zreject, GeoModelBatch &bt) {
    const DisplayListEntry *e = m.e;
    // The lanes past the last vertex hold zero words.
    for (int k = nv; k < ((nv + GEO_LANES_MAX - 1) & ~(GEO_LANES_MAX - 1)); k++) {
        bt.wx[k] = bt.wy[k] = bt.wz[k] = bt.wx2[k] = bt.wy2[k] = bt.wz2[k] = bt.nw[k] = bt.nw2[k] = 0;
        bt.h[k] = bt.shade[k] = 0.0f;
        bt.lit[k] = 0;
    }
    if (lit) geo_model_light(m);
#if defined(__SSE2__)
    const int16_t *mx = e->m;
    int16_t r[3][3];   // vertex rows (transposed when the entry says so)
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) r[i][k] = e->transposed ? mx[3 * k + i] : mx[3 * i + k];
    auto pair = [](int16_t lo, int16_t hi) { return (int32_t)((uint32_t)(uint16_t)lo | (uint32_t)(uint16_t)hi << 16); };
    GeoLaneSetup s;
    for (int i = 0; i < 3; i++) {
        s.ab[i] = pair(r[i][0], r[i][1]);
        s.cc[i] = pair(r[i][2], 0);
        s.nab[i] = pair(mx[3 * i], mx[3 * i + 1]);
        s.nc[i] = pair(mx[3 * i + 2], 0);
        s.tr[i] = (float)e->v[i];
        s.light[i] = m.light[i];
    }
    s.scale = e->scale;
    s.w = m.w;
    s.w1 = m.w1;
    s.tex_u = m.tex_u;
    s.tex_v = m.tex_v;
    s.mult = (float)e->light_mult;
    s.ambient = (float)e->light_ambient;
    s.cx = m.cx;
    s.cy = m.cy;
    s.focal = m.focal;
    s.flip = m.mirror ? -0.0f : 0.0f;
    s.znear = znear;
    s.zreject = zreject;
#if defined(GEO_WIDE)
    if (geo_wide_on()) {
        geo_vertex_batch8(s, m.blended, lit, nv, bt);
        return;
    }
#endif
    geo_vertex_batch4(s, m.blended, lit, nv, bt);
#else
    bt.every = ~0u;
    for (int k = 0; k < nv; k++) {
        float p3[3];
        geo_transform_vertex(e, geo_coord24(bt.wx[k]), geo_coord24(bt.wy[k]), geo_coord24(bt.wz[k]), p3);
        if (m.blended) {
            float v2[3];
            geo_transform_vertex(e, geo_coord24(bt.wx2[k]), geo_coord24(bt.wy2[k]), geo_coord24(bt.wz2[k]), v2);
            for (int c = 0; c < 3; c++) p3[c] = p3[c] * m.w1 + v2[c] * m.w;
        }
        bt.x[k] = p3[0];
        bt.y[k] = p3[1];
        bt.z[k] = p3[2];
        const uint32_t u12 = (bt.wx[k] >> 28) << 8 | bt.wy[k] >> 24;
        const uint32_t v12 = ((bt.wx[k] >> 24) & 0xF) << 8 | bt.wz[k] >> 24;
        bt.u[k] = (float)u12 + bt.h[k] + m.tex_u;
        bt.v[k] = (float)v12 + bt.h[k] + m.tex_v;
        if (bt.lit[k]) {
            const uint32_t w1 = bt.nw[k], w2 = bt.nw2[k];
            int32_t c[3] = {geo_normal_component(w1 >> 20), geo_normal_component(w1 >> 10), geo_normal_component(w1)};
            if (m.blended) {
                const int32_t c2[3] = {geo_normal_component(w2 >> 20), geo_normal_component(w2 >> 10),
                                       geo_normal_component(w2)};
                for (int j = 0; j < 3; j++) c[j] = (int32_t)((float)c[j] * m.w1 + (float)c2[j] * m.w);
            }
            float n3[3];
            geo_transform_normal(e, c[0], c[1], c[2], n3);
            geo_normalise(n3);
            const float d = n3[0] * m.light[0] + n3[1] * m.light[1] + n3[2] * m.light[2];
            const float s = (float)e->light_mult * (d > 0.0f ? d : 0.0f) + (float)e->light_ambient;
            bt.shade[k] = s < 0.0f ? 0.0f : s > 64.0f ? 64.0f : s;
        }
        const float in[1][6] = {{m.mirror ? -bt.x[k] : bt.x[k], bt.y[k], bt.z[k], bt.u[k], bt.v[k], bt.shade[k]}};
        float o[1][6], lo, hi;
        geo_project_vertices(1, in, o, m.cx, m.cy, m.focal, &lo, &hi);
        bt.px[k] = o[0][0];
        bt.py[k] = o[0][1];
        bt.pr[k] = o[0][2];
        bt.pu[k] = o[0][3];
        bt.pv[k] = o[0][4];
        bt.ps[k] = o[0][5];
        bt.pm[k] = lo;
        const uint32_t flags = (bt.z[k] >= znear ? GEO_VERTEX_IN_FRONT : 0) | (bt.z[k] < zreject ? GEO_VERTEX_NEAR : 0);
        bt.flags[k] = flags;
        bt.every &= flags;
    }
#endif
}

// Parses the headers of the next polygons of a batch, from word pos of the
// model up to its end or the ROM limit (end: the first position at which
// either model would reach the limit), and gathers the drawn polygons'
// vertex words into bt as it goes (the loads of one polygon's words overlap
// the parse of the next); counts their vertices into *nv, sets *lit when
// one of them is lit by its normals and clears *more at the end. Returns
// the polygons parsed.
static inline __attribute__((always_inline)) int geo_parse_headers(const GeoModelEntry &m, uint32_t end, uint32_t &pos,
                                                                   GeoModelPolygon *poly, GeoModelBatch &bt, int *nv,
                                                                   bool *lit, bool *more) {
    int count = 0;
    while (count < GEO_BATCH_POLYGONS) {
        if (pos >= end) {
            *more = false;
            break;
        }
        // At most 64 words are read past a position below the limit; the
        // 256 zero words after the point ROM cover them.
        const uint32_t *p = m.a + pos;
        GeoModelPolygon &g = poly[count++];
        g.pos = pos;
        g.h0 = p[0];
        g.h1 = p[1];
        uint32_t k = 2;
        g.n = (uint8_t)((g.h0 >> 8) & 0xF);
        g.depth_word = 0;
        if (g.h0 & 0x1000) g.depth_word = p[k++];
        g.shade_word = 0;
        g.normals = 0;
        if (((g.h0 >> 19) & 3) == 3) {
            g.normals = (uint8_t)k;
            k += g.n;
        } else {
            g.shade_word = p[k++];
        }
        g.verts = (uint8_t)k;
        k += 3 * (uint32_t)g.n;
        pos += k;
        g.first = (uint8_t)*nv;
        if (g.n == 3) {
            geo_gather_polygon<3>(m, g, 3, bt);
            *nv += 3;
            *lit = *lit || g.normals;
        } else if (g.n > 3 && g.n <= GEO_MAX_DRAWN_VERTS) {
            geo_gather_polygon<0>(m, g, g.n, bt);
            *nv += g.n;
            *lit = *lit || g.normals;
        }
        if (g.h0 & 0x10000) {
            *more = false;
            break;
        }
    }
    return count;
}

// QP7_UVLOG: the texture coordinates of a polygon's vertices (64 lines at most).
static void geo_log_uv(const GeoModelEntry &m, const GeoModelPolygon &g, int stencil) {
    const uint32_t *p = m.a + g.pos;
    for (int i = 0; i < g.n && geo_uvlog_lines < 64; i++) {
        const uint32_t *vw = p + g.verts + 3 * i;
        const uint32_t u12 = (vw[0] >> 28) << 8 | vw[1] >> 24;
        const uint32_t v12 = ((vw[0] >> 24) & 0xF) << 8 | vw[2] >> 24;
        geo_uvlog_lines++;
        fprintf(stderr, "[UV] v%d u %u v %u tx %d ty %d stencil %d\n", i, u12, v12, m.e->tex_u, m.e->tex_v,
                stencil);
    }
}

// A back face on the unmirrored camera-space positions; a NaN keeps the polygon.
static inline __attribute__((always_inline)) bool geo_back_facing(const GeoModelBatch &bt, int v0, int n) {
    float c[4][3];
    for (int i = 0; i < 4 && i < n; i++) {
        c[i][0] = bt.x[v0 + i];
        c[i][1] = bt.y[v0 + i];
        c[i][2] = bt.z[v0 + i];
    }
    float pp = geo_triple(c[2], c[1], c[0]);
    return pp >= 0.0f && (n < 4 || geo_triple(c[0], c[3], c[2]) >= 0.0f);
}

#if defined(__SSE2__)
// A triangle's projected vertices from the batch (vertices v0 to v0 + 2)
// into the record's first 18 floats, turned from one array per value into
// rows four lanes at a time (the fourth lane is read and not stored), with
// the depth range as the scalar loop finds it.
static inline __attribute__((always_inline)) void geo_place_triangle(const GeoModelBatch &bt, int v0, float *o,
                                                                     float *lo, float *hi) {
    const __m128 x = _mm_loadu_ps(bt.px + v0), y = _mm_loadu_ps(bt.py + v0), rz = _mm_loadu_ps(bt.pr + v0);
    const __m128 u = _mm_loadu_ps(bt.pu + v0), v = _mm_loadu_ps(bt.pv + v0), s = _mm_loadu_ps(bt.ps + v0);
    const __m128 xy01 = _mm_unpacklo_ps(x, y), xy23 = _mm_unpackhi_ps(x, y);   // x0 y0 x1 y1, x2 y2 ..
    const __m128 ru01 = _mm_unpacklo_ps(rz, u), ru23 = _mm_unpackhi_ps(rz, u);
    const __m128 vs01 = _mm_unpacklo_ps(v, s), vs23 = _mm_unpackhi_ps(v, s);
    _mm_storeu_ps(o, _mm_movelh_ps(xy01, ru01));                                    // x0 y0 r0 u0
    _mm_storeu_ps(o + 4, _mm_shuffle_ps(vs01, xy01, _MM_SHUFFLE(3, 2, 1, 0)));    // v0 s0 x1 y1
    _mm_storeu_ps(o + 8, _mm_movehl_ps(vs01, ru01));                                // r1 u1 v1 s1
    _mm_storeu_ps(o + 12, _mm_movelh_ps(xy23, ru23));                               // x2 y2 r2 u2
    _mm_storel_pi((__m64 *)(o + 16), vs23);                                         // v2 s2
    const float m0 = bt.pm[v0], m1 = bt.pm[v0 + 1], m2 = bt.pm[v0 + 2];
    float l = m0, h = m0;
    l = m1 < l ? m1 : l;
    h = m1 > h ? m1 : h;
    *lo = m2 < l ? m2 : l;
    *hi = m2 > h ? m2 : h;
}
#endif

// The polygon's screen vertices into r: the batch's projection when it lies
// wholly in front of the near plane, else clipped at the near plane and
// projected here; the depth range into *lo and *hi. False when the clip
// left fewer than 3 vertices (they are stored, the polygon is not drawn).
static inline __attribute__((always_inline)) bool geo_place_vertices(const GeoModelEntry &m, const GeoModelBatch &bt,
                                                                     int v0, int n, bool all_in, float znear,
                                                                     PolygonRecord *r, float *lo, float *hi,
                                                                     float (*cv)[6], float (*clipped)[6]) {
    if (all_in) {
        // Wholly in front of the near plane: the clip keeps the
        // vertices as they are and the projection is the batch's.
        r->vertex_count = n;
#if defined(__SSE2__)
        if (n == 3) {
            geo_place_triangle(bt, v0, r->verts[0], lo, hi);
            return true;
        }
#endif
        for (int i = 0; i < n; i++) {
            const int k = v0 + i;
            float *o = r->verts[i];
            o[0] = bt.px[k];
            o[1] = bt.py[k];
            o[2] = bt.pr[k];
            o[3] = bt.pu[k];
            o[4] = bt.pv[k];
            o[5] = bt.ps[k];
            const float pm = bt.pm[k];
            if (i == 0) {
                *lo = *hi = pm;
            } else {
                if (pm < *lo) *lo = pm;
                if (pm > *hi) *hi = pm;
            }
        }
        return true;
    }
    for (int i = 0; i < n; i++) {
        const int k = v0 + i;
        cv[i][0] = m.mirror ? -bt.x[k] : bt.x[k];
        cv[i][1] = bt.y[k];
        cv[i][2] = bt.z[k];
        cv[i][3] = bt.u[k];
        cv[i][4] = bt.v[k];
        cv[i][5] = bt.shade[k];
    }
    const int nc = geo_clip_near(n, cv, clipped, znear);
    r->vertex_count = nc;
    if (nc < 3) {
        memcpy(r->verts, clipped, sizeof(float) * 6 * (size_t)nc);
        return false;
    }
    geo_project_vertices(nc, clipped, r->verts, m.cx, m.cy, m.focal, lo, hi);
    return true;
}

// What the records of one entry's polygons share: the window and the
// entry's fields (vp[2], off[2], entry and model, in record order) and its
// priority.
struct GeoModelTail {
    int32_t fields[6];
    int32_t priority;
};

// geo_project_finish for a model polygon (offset width 18) with the
// entry's shared fields taken from t: the drop of polygons behind the
// viewer, the x/y cull, the depth key and the entry's fields. False when
// the polygon is dropped.
static inline __attribute__((always_inline)) bool geo_model_finish(PolygonRecord *p, const GeoModelTail &t,
                                                                   int depth_mode, uint32_t w, float lo, float hi,
                                                                   float xycull_limit, int32_t creation) {
    if (hi < 0.0f) return false;
    if (xycull_limit > 0.0f && geo_xy_culled(p, xycull_limit)) return false;
    int32_t depth, priority;
    if (w & (1u << 21)) {
        depth = (int32_t)(w & 0x1FFFFF);
        priority = t.priority;
    } else {
        const int32_t value = geo_depth_value(depth_mode, lo, hi);
        const int32_t offset = (int32_t)(w << 14) >> 14;   // the low 18 bits, signed
        depth = (value < 0x1FFFFF ? value : 0x1FFFFF) + offset;
        priority = t.priority + (int32_t)((w >> 18) & 7);
    }
    if (depth < 0) depth = 0;
    if (depth > 0x1FFFFF) depth = 0x1FFFFF;
    p->zkey = (uint32_t)depth | (uint32_t)priority << 21;
    geo_build_keys[creation] = ~p->zkey;
    p->creation = creation;
    memcpy(p->vp, t.fields, sizeof t.fields);
    return true;
}
static_assert(offsetof(PolygonRecord, model) - offsetof(PolygonRecord, vp) == 5 * sizeof(int32_t),
              "vp, off, entry and model follow one another");

// The drawing attributes of a polygon from its two header words.
static inline __attribute__((always_inline)) void geo_polygon_attributes(PolygonRecord *r, uint32_t h0, uint32_t h1,
                                                                         int stencil, int32_t alpha_color) {
    const int32_t palette = (int32_t)((h1 >> 24) & 0x7F);
    r->stencil = stencil;
    r->cmode = (int32_t)((h0 >> 28) & 7);
    r->tbase = (int32_t)(((h0 >> 24) & 0xF) << 12 | (h0 >> 31) << 16);
    r->color = palette << 8;
    r->fog_on = (h1 & 0x80000000u) ? 0 : 1;
    r->poc = 2;
    r->alpha = ((h0 & 0x200000) || palette != alpha_color) ? 1 : 0;
}

// What the polygons of one entry share beyond the entry itself.
struct GeoModelRun {
    GeoModelTail tail;
    float znear, zreject, xycull[2];
    bool reject;   // the near rejection of half-translucent polygons is on
    int32_t alpha_color;
};

// One drawn polygon (3 to 7 vertices) into record r: the back-face cull,
// the near rejection, the vertices, the depth key and the attributes.
// False when it is dropped.
static inline __attribute__((always_inline)) bool geo_model_polygon(const GeoModelEntry &m, const GeoModelBatch &bt,
                                                                    const GeoModelPolygon &g, int n,
                                                                    const GeoModelRun &c, PolygonRecord *r,
                                                                    int32_t made, float (*cv)[6],
                                                                    float (*clipped)[6]) {
    const uint32_t h0 = g.h0, h1 = g.h1;
    const int v0 = g.first;
    if ((h1 & 0x20) && geo_back_facing(bt, v0, n)) return false;
    const int blend = (h1 >> 10) & 1;
    // The vertices' flags, unless the whole batch is in front of the near
    // plane and no near rejection applies.
    const bool reject = c.reject && blend;
    bool all_in = (bt.every & GEO_VERTEX_IN_FRONT) != 0;
    if (!all_in || reject) {
        uint32_t every = ~0u, any = 0;
        for (int i = 0; i < n; i++) {
            every &= bt.flags[v0 + i];
            any |= bt.flags[v0 + i];
        }
        all_in = (every & GEO_VERTEX_IN_FRONT) != 0;
        if (reject && (any & GEO_VERTEX_NEAR)) return false;
    }

    r->blend = blend;
    float lo = 0.0f, hi = 0.0f;
    if (!geo_place_vertices(m, bt, v0, n, all_in, c.znear, r, &lo, &hi, cv, clipped)) return false;
    if (!geo_model_finish(r, c.tail, (int)((h1 >> 8) & 3), g.depth_word, lo, hi, c.xycull[blend], made)) return false;
    geo_polygon_attributes(r, h0, h1, (h1 >> 11) & 1, c.alpha_color);
    return true;
}

void geo_build_model(const DisplayListEntry *e) {
    FrameRecord *f = geo_current_frame;
    const uint32_t *rom = geo_rom3d.point_rom;
    const uint32_t limit = geo_rom3d.point_rom_limit;
    if (!f || !rom || e->model >= limit || e->model2 >= limit) return;
    const uint32_t a = rom[e->model];
    const uint32_t b = rom[e->model2];   // word 0 when there is no second model
    if ((a > b ? a : b) >= limit) return;
    const uint32_t end = limit - (a > b ? a : b);   // a + pos or b + pos at the limit

    GeoModelEntry m;
    m.e = e;
    m.a = rom + a;
    m.b = rom + b;
    m.blended = e->model2 != 0;
    m.w = (float)e->blend / 16384.0f;
    m.w1 = 1.0f - m.w;
    m.light_ready = false;
    m.light[0] = m.light[1] = m.light[2] = 0.0f;
    m.half = game_desc.texel_no_half ? 0.0f : 0.5f;
    m.tex_u = (float)e->tex_u;
    m.tex_v = (float)e->tex_v;
    m.cx = (float)e->vp[0];
    m.cy = (float)e->vp[1];
    m.focal = e->focal;
    m.mirror = e->mirror != 0;
    const bool uvlog = geo_get_uvlog_model() == (int32_t)e->model;
    GeoModelRun c;
    c.zreject = geo_get_zreject();
    c.znear = geo_get_znear();
    c.reject = c.zreject >= 0.0f;
    c.alpha_color = f->colour.alpha_color;
    c.xycull[0] = geo_xycull_limit_for(0);
    c.xycull[1] = geo_xycull_limit_for(1);
    c.tail = {{e->vp[0], e->vp[1], e->off[0], e->off[1], (int32_t)(e - f->entries),
               e->type == 1 ? (int32_t)e->model : -1},
              e->ap & 7};

    GeoModelPolygon poly[GEO_BATCH_POLYGONS];
    GeoModelBatch bt;
    float cv[GEO_MAX_DRAWN_VERTS][6];   // clip input: x, y, z, u, v, shade
    float clipped[GEO_MAX_VERTS][6];
    uint32_t pos = 0;
    bool more = true;
    int32_t made = f->polygon_count;
    while (more) {
        int nv = 0;
        bool lit = false;
        const int count = geo_parse_headers(m, end, pos, poly, bt, &nv, &lit, &more);
        geo_model_vertices(m, lit, nv, c.znear, c.zreject, bt);

        for (int j = 0; j < count; j++) {
            const GeoModelPolygon &g = poly[j];
            if (made >= GEO_MAX_POLYGONS) {
                f->polygon_count = made;
                return;
            }
            geo_prefetch_record(f, made + 8);   // a record eight ahead of the one this polygon may fill
            const int n = g.n;
            if (uvlog) geo_log_uv(m, g, (g.h1 >> 11) & 1);
            // Fewer than 3 vertices draw nothing; more than the record can hold
            // after a clip are read and dropped.
            if (n < 3 || n > GEO_MAX_DRAWN_VERTS) continue;
            PolygonRecord *r = &f->polygons[made];
            const bool kept = geo_model_polygon(m, bt, g, n, c, r, made, cv, clipped);
            made += kept ? 1 : 0;
        }
    }
    f->polygon_count = made;
}
