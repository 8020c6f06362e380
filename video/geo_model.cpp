// Point-ROM model decoder. A model is a run of polygons in 32-bit words:
// header 0, header 1, an optional depth word, a shade word or one normal
// word per vertex, then three words (X, Y, Z) per vertex; the last polygon
// has bit 16 of header 0.
#include "video/geo_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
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
    GeoEntryTransform t;
    const uint32_t *a, *b;   // the model and the second model
    bool blended;
    float w, w1;             // the second model's weight and the first's
    float light[3];          // the light vector turned and normalised
    bool light_ready;
};

// One parsed polygon of a batch.
struct GeoModelPolygon {
    uint32_t pos;          // word offset in the model
    uint32_t h0, h1, depth_word, shade_word;
    uint8_t n, normals, verts;
    uint8_t first;         // its first vertex in the batch's vertex arrays (drawn polygons)
};

// Polygons are decoded in batches: the headers first, then the vertices of
// the whole batch (so that the lighting of many vertices overlaps), then
// the polygons one by one.
enum { GEO_BATCH_POLYGONS = 32, GEO_BATCH_VERTS = GEO_BATCH_POLYGONS * GEO_MAX_DRAWN_VERTS };

// The packed normal at word at of both models (blended by weight).
static inline void geo_model_normal(const GeoModelEntry &m, uint32_t at, int32_t c[3]) {
    const uint32_t nw = m.a[at];
    c[0] = geo_normal_component(nw >> 20);
    c[1] = geo_normal_component(nw >> 10);
    c[2] = geo_normal_component(nw);
    if (m.blended) {
        const uint32_t nw2 = m.b[at];
        const int32_t c2[3] = {geo_normal_component(nw2 >> 20), geo_normal_component(nw2 >> 10),
                               geo_normal_component(nw2)};
        for (int j = 0; j < 3; j++) c[j] = (int32_t)((float)c[j] * m.w1 + (float)c2[j] * m.w);
    }
}

static void geo_model_light(GeoModelEntry &m) {
    const DisplayListEntry *e = m.e;
    if (!m.light_ready) {
        geo_transform_normal(e, e->light[0], e->light[1], e->light[2], m.light);
        geo_normalise(m.light);
        m.light_ready = true;
    }
}

// The vertices of the batch's drawn polygons: camera-space positions into
// cv[v][0..2] and, for polygons lit by normals, the shade into cv[v][5].
static void geo_model_vertices(GeoModelEntry &m, const GeoModelPolygon *poly, int count, int nv, float (*cv)[6]) {
    const DisplayListEntry *e = m.e;
    bool lit = false;
#if defined(__SSE2__)
    alignas(16) int32_t sums[GEO_BATCH_VERTS + 3][4];   // turned normals, zero where unlit
    alignas(16) float out[4];
#endif
    for (int j = 0; j < count; j++) {
        const GeoModelPolygon &g = poly[j];
        if (g.n < 3 || g.n > GEO_MAX_DRAWN_VERTS) continue;
        const bool normals = ((g.h0 >> 19) & 3) == 3;
        lit = lit || normals;
        for (int i = 0; i < g.n; i++) {
            const uint32_t at = g.pos + g.verts + 3 * (uint32_t)i;
            const uint32_t *vw = m.a + at;
            float *v = cv[g.first + i];
#if defined(__SSE2__)
            __m128 pv = geo_transform_vertex_lanes(&m.t, geo_coord24(vw[0]), geo_coord24(vw[1]), geo_coord24(vw[2]));
            if (m.blended) {
                const uint32_t *vw2 = m.b + at;
                const __m128 pv2 =
                    geo_transform_vertex_lanes(&m.t, geo_coord24(vw2[0]), geo_coord24(vw2[1]), geo_coord24(vw2[2]));
                pv = _mm_add_ps(_mm_mul_ps(pv, _mm_set1_ps(m.w1)), _mm_mul_ps(pv2, _mm_set1_ps(m.w)));
            }
            _mm_store_ps(out, pv);
            v[0] = out[0];
            v[1] = out[1];
            v[2] = out[2];
            __m128i sum = _mm_setzero_si128();
            if (normals) {
                int32_t c[3];
                geo_model_normal(m, g.pos + g.normals + (uint32_t)i, c);
                sum = geo_transform_normal_sums(&m.t, c[0], c[1], c[2]);
            }
            _mm_store_si128((__m128i *)sums[g.first + i], sum);
#else
            geo_transform_vertex(e, geo_coord24(vw[0]), geo_coord24(vw[1]), geo_coord24(vw[2]), v);
            if (m.blended) {
                const uint32_t *vw2 = m.b + at;
                float v2[3];
                geo_transform_vertex(e, geo_coord24(vw2[0]), geo_coord24(vw2[1]), geo_coord24(vw2[2]), v2);
                for (int c = 0; c < 3; c++) v[c] = v[c] * m.w1 + v2[c] * m.w;
            }
            if (normals) {
                geo_model_light(m);
                int32_t c[3];
                geo_model_normal(m, g.pos + g.normals + (uint32_t)i, c);
                float n3[3];
                geo_transform_normal(e, c[0], c[1], c[2], n3);
                geo_normalise(n3);
                const float d = n3[0] * m.light[0] + n3[1] * m.light[1] + n3[2] * m.light[2];
                const float s = (float)e->light_mult * (d > 0.0f ? d : 0.0f) + (float)e->light_ambient;
                v[5] = s < 0.0f ? 0.0f : s > 64.0f ? 64.0f : s;
            }
#endif
        }
    }
#if defined(__SSE2__)
    if (!lit) return;
    geo_model_light(m);
    // Four vertices at a time, one per lane; every lane does the scalar
    // steps in the scalar order. A blended component is within +-3,584.
    for (int v = nv; v < ((nv + 3) & ~3); v++) _mm_store_si128((__m128i *)sums[v], _mm_setzero_si128());
    const __m128 unit = _mm_set1_ps(1.0f / 4194304.0f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 lx = _mm_set1_ps(m.light[0]), ly = _mm_set1_ps(m.light[1]), lz = _mm_set1_ps(m.light[2]);
    const __m128 mult = _mm_set1_ps((float)e->light_mult), ambient = _mm_set1_ps((float)e->light_ambient);
    const __m128 full = _mm_set1_ps(64.0f);
    for (int v = 0; v < nv; v += 4) {
        __m128 r0 = _mm_castsi128_ps(_mm_load_si128((const __m128i *)sums[v]));
        __m128 r1 = _mm_castsi128_ps(_mm_load_si128((const __m128i *)sums[v + 1]));
        __m128 r2 = _mm_castsi128_ps(_mm_load_si128((const __m128i *)sums[v + 2]));
        __m128 r3 = _mm_castsi128_ps(_mm_load_si128((const __m128i *)sums[v + 3]));
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(r0)), unit);
        __m128 y = _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(r1)), unit);
        __m128 z = _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(r2)), unit);
        const __m128 len =
            _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
        // A zero length leaves the (zero) normal as it is.
        const __m128 nonzero = _mm_cmpneq_ps(len, zero);
        const __m128 safe = _mm_or_ps(_mm_and_ps(nonzero, len), _mm_andnot_ps(nonzero, one));
        x = _mm_div_ps(x, safe);
        y = _mm_div_ps(y, safe);
        z = _mm_div_ps(z, safe);
        const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, lx), _mm_mul_ps(y, ly)), _mm_mul_ps(z, lz));
        // max(d, 0) is "d > 0 ? d : 0"; max(0, s) is "s < 0 ? 0 : s" and
        // min(64, s) is "s > 64 ? 64 : s", NaN included.
        const __m128 s = _mm_add_ps(_mm_mul_ps(mult, _mm_max_ps(d, zero)), ambient);
        _mm_store_ps(out, _mm_min_ps(full, _mm_max_ps(zero, s)));
        // Unlit vertices get their shade from the polygon later.
        for (int k = 0; k < 4 && v + k < nv; k++) cv[v + k][5] = out[k];
    }
#endif
}

void geo_build_model(const DisplayListEntry *e) {
    FrameRecord *f = geo_current_frame;
    const uint32_t *rom = geo_rom3d.point_rom;
    const uint32_t limit = geo_rom3d.point_rom_limit;
    if (!f || !rom || e->model >= limit || e->model2 >= limit) return;
    const uint32_t a = rom[e->model];
    const uint32_t b = rom[e->model2];   // word 0 when there is no second model
    if ((a > b ? a : b) >= limit) return;

    GeoModelEntry m;
    m.e = e;
    geo_prepare_transform(e, &m.t);
    m.a = rom + a;
    m.b = rom + b;
    m.blended = e->model2 != 0;
    m.w = (float)e->blend / 16384.0f;
    m.w1 = 1.0f - m.w;
    m.light_ready = false;
    const float half_default = game_desc.texel_no_half ? 0.0f : 0.5f;
    const float tex_u = (float)e->tex_u, tex_v = (float)e->tex_v;
    const bool uvlog = geo_get_uvlog_model() == (int32_t)e->model;
    const float zreject = geo_get_zreject();
    const float znear = geo_get_znear();
    const int32_t alpha_color = f->colour.alpha_color;
    const float cx = (float)e->vp[0], cy = (float)e->vp[1], focal = e->focal;
    const float xycull[2] = {geo_xycull_limit_for(0), geo_xycull_limit_for(1)};
    const int32_t entry_index = (int32_t)(e - f->entries);
    const int mirror = e->mirror;

    GeoModelPolygon poly[GEO_BATCH_POLYGONS];
    float cv[GEO_BATCH_VERTS][6];   // clip vertices: x, y, z, u, v, shade
    float clipped[GEO_MAX_VERTS][6];
    uint32_t pos = 0;
    bool more = true;
    while (more) {
        // The headers of the next polygons, up to the model's end or the ROM limit.
        int count = 0, nv = 0;
        while (count < GEO_BATCH_POLYGONS) {
            if (a + pos >= limit || b + pos >= limit) {
                more = false;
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
            g.first = (uint8_t)nv;
            if (g.n >= 3 && g.n <= GEO_MAX_DRAWN_VERTS) nv += g.n;
            if (g.h0 & 0x10000) {
                more = false;
                break;
            }
        }
        geo_model_vertices(m, poly, count, nv, cv);

        for (int j = 0; j < count; j++) {
            const GeoModelPolygon &g = poly[j];
            const int32_t made = f->polygon_count;
            if (made >= GEO_MAX_POLYGONS) return;
            // The record after the one this polygon may fill, fetched ahead for
            // writing: the records are written once per frame and are out of the cache.
            if (made + 1 < GEO_MAX_POLYGONS) {
                const char *next = (const char *)&f->polygons[made + 1];
                for (size_t o = 0; o < sizeof(PolygonRecord); o += 64) __builtin_prefetch(next + o, 1);
                __builtin_prefetch(next + sizeof(PolygonRecord) - 1, 1);
            }
            const uint32_t *p = m.a + g.pos;
            const uint32_t h0 = g.h0, h1 = g.h1;
            const int n = g.n;
            const int stencil = (h1 >> 11) & 1;
            if (uvlog) {
                for (int i = 0; i < n && geo_uvlog_lines < 64; i++) {
                    const uint32_t *vw = p + g.verts + 3 * i;
                    const uint32_t u12 = (vw[0] >> 28) << 8 | vw[1] >> 24;
                    const uint32_t v12 = ((vw[0] >> 24) & 0xF) << 8 | vw[2] >> 24;
                    geo_uvlog_lines++;
                    fprintf(stderr, "[UV] v%d u %u v %u tx %d ty %d stencil %d\n", i, u12, v12, e->tex_u, e->tex_v,
                            stencil);
                }
            }
            // Fewer than 3 vertices draw nothing; more than the record can hold
            // after a clip are read and dropped.
            if (n < 3 || n > GEO_MAX_DRAWN_VERTS) continue;

            float(*pv)[6] = cv + g.first;
            if (h1 & 0x20) {
                // Back faces on the unmirrored camera-space positions; a NaN keeps the polygon.
                float pp = geo_triple(pv[2], pv[1], pv[0]);
                if (pp >= 0.0f && (n < 4 || geo_triple(pv[0], pv[3], pv[2]) >= 0.0f)) continue;
            }
            const int blend = (h1 >> 10) & 1;
            if (zreject >= 0.0f && blend) {
                bool near = false;
                for (int i = 0; i < n; i++) near = near || pv[i][2] < zreject;
                if (near) continue;
            }
            if (mirror)
                for (int i = 0; i < n; i++) pv[i][0] = -pv[i][0];
            const float h = stencil ? 0.0f : half_default;
            bool all_in = true;
            for (int i = 0; i < n; i++) {
                const uint32_t *vw = p + g.verts + 3 * i;
                const uint32_t u12 = (vw[0] >> 28) << 8 | vw[1] >> 24;
                const uint32_t v12 = ((vw[0] >> 24) & 0xF) << 8 | vw[2] >> 24;
                pv[i][3] = (float)u12 + h + tex_u;
                pv[i][4] = (float)v12 + h + tex_v;
                all_in = all_in && pv[i][2] >= znear;   // a NaN z is outside
            }
            const uint32_t shading = (h0 >> 19) & 3;
            if (shading < 2) {
                for (int i = 0; i < n; i++) pv[i][5] = (float)((g.shade_word >> (8 * (3 - (i & 3)))) & 0xFF);
            } else if (shading == 2) {
                for (int i = 0; i < n; i++) pv[i][5] = 64.0f;
            }

            PolygonRecord *r = &f->polygons[made];
            // Wholly in front of the near plane the clip keeps the vertices as they are.
            int nc = n;
            const float(*src)[6] = pv;
            if (!all_in) {
                nc = geo_clip_near(n, pv, clipped, znear);
                src = clipped;
            }
            r->vertex_count = nc;
            r->blend = blend;
            if (nc < 3) {
                memcpy(r->verts, src, sizeof(float) * 6 * (size_t)nc);
                continue;
            }
            float lo, hi;
            geo_project_vertices(nc, src, r->verts, cx, cy, focal, &lo, &hi);
            if (!geo_project_finish(r, e, (int)((h1 >> 8) & 3), g.depth_word, 18, lo, hi, xycull[blend], made,
                                    entry_index))
                continue;
            const int32_t palette = (int32_t)((h1 >> 24) & 0x7F);
            r->stencil = stencil;
            r->cmode = (int32_t)((h0 >> 28) & 7);
            r->tbase = (int32_t)(((h0 >> 24) & 0xF) << 12 | (h0 >> 31) << 16);
            r->color = palette << 8;
            r->fog_on = (h1 & 0x80000000u) ? 0 : 1;
            r->poc = 2;
            r->alpha = ((h0 & 0x200000) || palette != alpha_color) ? 1 : 0;
            f->polygon_count = made + 1;
        }
    }
}
