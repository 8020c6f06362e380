// Point-ROM model decoder. A model is a run of polygons in 32-bit words:
// header 0, header 1, an optional depth word, a shade word or one normal
// word per vertex, then three words (X, Y, Z) per vertex; the last polygon
// has bit 16 of header 0.
#include "video/geo_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

void geo_build_model(const DisplayListEntry *e) {
    FrameRecord *f = geo_current_frame;
    const uint32_t *rom = geo_rom3d.point_rom;
    const uint32_t limit = geo_rom3d.point_rom_limit;
    if (!f || !rom || e->model >= limit || e->model2 >= limit) return;
    const uint32_t a = rom[e->model];
    const uint32_t b = rom[e->model2];   // word 0 when there is no second model
    if ((a > b ? a : b) >= limit) return;

    const bool blended = e->model2 != 0;
    const float w = (float)e->blend / 16384.0f;
    const float w1 = 1.0f - w;
    const float half_default = game_desc.texel_no_half ? 0.0f : 0.5f;
    const float tex_u = (float)e->tex_u, tex_v = (float)e->tex_v;
    const int32_t uvlog = geo_get_uvlog_model();
    const float zreject = geo_get_zreject();
    const float znear = geo_get_znear();
    const int32_t alpha_color = f->colour.alpha_color;
    float light[3];
    bool light_ready = false;

    float cv[GEO_MAX_MODEL_VERTS][6];   // clip vertices: x, y, z, u, v, shade
    uint32_t pos = 0;
    for (;;) {
        if (f->polygon_count >= GEO_MAX_POLYGONS) break;
        if (a + pos >= limit || b + pos >= limit) break;
        // At most 64 words are read past a position below the limit; the
        // 256 zero words after the point ROM cover them.
        // The record after the one this polygon may fill, fetched ahead for
        // writing: the records are written once per frame and are out of the cache.
        if (f->polygon_count + 1 < GEO_MAX_POLYGONS) {
            const char *next = (const char *)&f->polygons[f->polygon_count + 1];
            for (size_t o = 0; o < sizeof(PolygonRecord); o += 64) __builtin_prefetch(next + o, 1);
            __builtin_prefetch(next + sizeof(PolygonRecord) - 1, 1);
        }
        const uint32_t *p = rom + a + pos;
        const uint32_t *q = rom + b + pos;
        const uint32_t h0 = p[0], h1 = p[1];
        uint32_t k = 2;
        const int n = (int)((h0 >> 8) & 0xF);
        uint32_t depth_word = 0;
        if (h0 & 0x1000) depth_word = p[k++];
        const uint32_t shading = (h0 >> 19) & 3;
        uint32_t shade_word = 0, normals = 0;
        if (shading == 3) {
            normals = k;
            k += (uint32_t)n;
        } else {
            shade_word = p[k++];
        }
        const uint32_t verts = k;
        k += 3 * (uint32_t)n;
        pos += k;

        const int stencil = (h1 >> 11) & 1;
        const float h = stencil ? 0.0f : half_default;
        for (int i = 0; i < n; i++) {
            const uint32_t *vw = p + verts + 3 * i;
            float *v = cv[i];
            geo_transform_vertex(e, geo_coord24(vw[0]), geo_coord24(vw[1]), geo_coord24(vw[2]), v);
            if (blended) {
                const uint32_t *vw2 = q + verts + 3 * i;
                float v2[3];
                geo_transform_vertex(e, geo_coord24(vw2[0]), geo_coord24(vw2[1]), geo_coord24(vw2[2]), v2);
                for (int c = 0; c < 3; c++) v[c] = v[c] * w1 + v2[c] * w;
            }
            const uint32_t u12 = (vw[0] >> 28) << 8 | vw[1] >> 24;
            const uint32_t v12 = ((vw[0] >> 24) & 0xF) << 8 | vw[2] >> 24;
            v[3] = (float)u12 + h + tex_u;
            v[4] = (float)v12 + h + tex_v;
            if (uvlog == (int32_t)e->model && geo_uvlog_lines < 64) {
                geo_uvlog_lines++;
                fprintf(stderr, "[UV] v%d u %u v %u tx %d ty %d stencil %d\n", i, u12, v12, e->tex_u, e->tex_v,
                        stencil);
            }
            if (shading < 2) {
                v[5] = (float)((shade_word >> (8 * (3 - (i & 3)))) & 0xFF);
            } else if (shading == 2) {
                v[5] = 64.0f;
            } else {
                const uint32_t nw = p[normals + i];
                int32_t c[3] = {geo_normal_component(nw >> 20), geo_normal_component(nw >> 10),
                                geo_normal_component(nw)};
                if (blended) {
                    const uint32_t nw2 = q[normals + i];
                    int32_t c2[3] = {geo_normal_component(nw2 >> 20), geo_normal_component(nw2 >> 10),
                                     geo_normal_component(nw2)};
                    for (int j = 0; j < 3; j++) c[j] = (int32_t)((float)c[j] * w1 + (float)c2[j] * w);
                }
                float nv[3];
                geo_transform_normal(e, c[0], c[1], c[2], nv);
                geo_normalise(nv);
                if (!light_ready) {
                    geo_transform_normal(e, e->light[0], e->light[1], e->light[2], light);
                    geo_normalise(light);
                    light_ready = true;
                }
                float d = nv[0] * light[0] + nv[1] * light[1] + nv[2] * light[2];
                float s = (float)e->light_mult * (d > 0.0f ? d : 0.0f) + (float)e->light_ambient;
                v[5] = s < 0.0f ? 0.0f : s > 64.0f ? 64.0f : s;
            }
        }

        // Fewer than 3 vertices draw nothing; more than the record can hold
        // after a clip are read and dropped.
        if (n >= 3 && n <= GEO_MAX_DRAWN_VERTS) {
            bool keep = true;
            if (h1 & 0x20) {
                // Back faces on the unmirrored camera-space positions; a NaN keeps the polygon.
                float pp = geo_triple(cv[2], cv[1], cv[0]);
                if (pp >= 0.0f && (n < 4 || geo_triple(cv[0], cv[3], cv[2]) >= 0.0f)) keep = false;
            }
            if (keep && e->mirror)
                for (int i = 0; i < n; i++) cv[i][0] = -cv[i][0];
            const int blend = (h1 >> 10) & 1;
            if (keep && zreject >= 0.0f && blend)
                for (int i = 0; i < n; i++)
                    if (cv[i][2] < zreject) keep = false;
            if (keep) {
                PolygonRecord *r = &f->polygons[f->polygon_count];
                r->vertex_count = geo_clip_near(n, cv, r->verts, znear);
                r->blend = blend;
                if (r->vertex_count >= 3 && geo_project_polygon(r, e, (int)((h1 >> 8) & 3), depth_word, 18)) {
                    const int32_t palette = (int32_t)((h1 >> 24) & 0x7F);
                    r->stencil = stencil;
                    r->cmode = (int32_t)((h0 >> 28) & 7);
                    r->tbase = (int32_t)(((h0 >> 24) & 0xF) << 12 | (h0 >> 31) << 16);
                    r->color = palette << 8;
                    r->fog_on = (h1 & 0x80000000u) ? 0 : 1;
                    r->poc = 2;
                    r->alpha = ((h0 & 0x200000) || palette != alpha_color) ? 1 : 0;
                    f->polygon_count++;
                }
            }
        }
        if (h0 & 0x10000) break;
    }
}
