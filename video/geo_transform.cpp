// Geometry steps shared by the model decoder and the frame build: the
// near-plane clip, projection with the x/y cull and depth keys, the
// depth-sort comparator, their switches and the frame slots (the vertex and
// normal transforms are inline in the header). Single precision throughout.
#include "video/geo_transform.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

FrameRecord *geo_current_frame;
FrameRecord *geo_sort_frame;

// Switches, cached on first use; a negative value is "not read yet".
static float geo_znear = -1.0f;          // QP7_ZNEAR; read again while negative
static float geo_xycull_limit = -1.0f;   // QP7_XYCULL; 0 = off (a negative setting is off too)
static int32_t geo_xycull_all = -1;      // QP7_XYCULL_ALL is set

// The variable as a decimal floating-point number; fallback when it is
// unset or holds no number.
static float geo_env_float(const char *name, float fallback) {
    const char *s = getenv(name);
    if (!s) return fallback;
    char *end = nullptr;
    float v = strtof(s, &end);
    return end == s ? fallback : v;
}

float geo_get_znear() {
    if (geo_znear < 0.0f) geo_znear = geo_env_float("QP7_ZNEAR", 0.0001f);
    return geo_znear;
}

static float geo_get_xycull_limit() {
    if (geo_xycull_limit < 0.0f) {
        float v = geo_env_float("QP7_XYCULL", 4096.0f);
        geo_xycull_limit = v > 0.0f ? v : 0.0f;
    }
    return geo_xycull_limit;
}

static int32_t geo_get_xycull_all() {
    if (geo_xycull_all < 0) geo_xycull_all = getenv("QP7_XYCULL_ALL") != nullptr;
    return geo_xycull_all;
}

int geo_clip_near(int count, const float (*in)[6], float (*out)[6], float znear) {
    int n = 0;
    for (int i = 0; i < count; i++) {
        const float *a = in[i];
        const float *b = in[i + 1 < count ? i + 1 : 0];
        bool a_in = a[2] >= znear;   // a NaN z is outside
        bool b_in = b[2] >= znear;
        if (a_in && n < GEO_MAX_VERTS) {
            for (int k = 0; k < 6; k++) out[n][k] = a[k];
            n++;
        }
        if (a_in != b_in && n < GEO_MAX_VERTS) {
            float t = (znear - a[2]) / (b[2] - a[2]);
            for (int k = 0; k < 6; k++) out[n][k] = (b[k] - a[k]) * t + a[k];
            n++;
        }
    }
    return n;
}

int geo_project_polygon(PolygonRecord *p, const DisplayListEntry *e, int depth_mode, uint32_t w,
                        int offset_width) {
    const float cx = (float)e->vp[0], cy = (float)e->vp[1], focal = e->focal;
    const int n = p->vertex_count;
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < n; i++) {
        float *v = p->verts[i];
        float z = v[2], d, m;
        if (z != 0.0f) {
            d = z;
            m = z * 16384.0f;
        } else {
            // Only with the near plane at 0 or below: taken as z = 1.
            d = 1.0f;
            m = 16384.0f;
        }
#if defined(__SSE2__)
        // x / d, y / d and 1 / d in one division (each lane is the scalar quotient).
        alignas(16) float q[4];
        _mm_store_ps(q, _mm_div_ps(_mm_setr_ps(v[0], v[1], 1.0f, 1.0f), _mm_set1_ps(d)));
        v[0] = cx + q[0] * focal;
        v[1] = cy - q[1] * focal;
        float r = q[2];
#else
        v[0] = cx + (v[0] / d) * focal;
        v[1] = cy - (v[1] / d) * focal;
        float r = 1.0f / d;
#endif
        v[2] = r;
        v[3] *= r;
        v[4] *= r;
        v[5] *= r;
        if (i == 0) {
            lo = hi = m;
        } else {
            if (m < lo) lo = m;
            if (m > hi) hi = m;
        }
    }
    if (hi < 0.0f) return 0;

    float limit = geo_get_xycull_limit();
    if (limit > 0.0f && (geo_get_xycull_all() || p->blend == 1)) {
        for (int i = 0; i < n; i++) {
            float x = p->verts[i][0], y = p->verts[i][1];
            if (x > limit || x < -limit || y > limit || y < -limit) return 0;   // NaN passes
        }
    }

    float dv;
    switch (depth_mode) {
    case 0: dv = lo + 0.5f; break;
    case 1: dv = hi + 0.5f; break;
    default: dv = (lo + hi) * 0.5f + 0.5f; break;
    }
    // Limited in float before the conversion, so that no conversion
    // overflows; a NaN depth is the farthest.
    int32_t value;
    if (dv != dv) {
        value = 0x1FFFFF;
    } else {
        if (dv > 2097151.0f) dv = 2097151.0f;
        if (dv < -2097152.0f) dv = -2097152.0f;
        value = (int32_t)dv;   // toward zero
    }

    int32_t depth, priority;
    if (w & (1u << 21)) {
        depth = (int32_t)(w & 0x1FFFFF);
        priority = e->ap & 7;
    } else {
        uint32_t mask = (1u << offset_width) - 1;
        int32_t offset = (int32_t)(w & mask);
        if (offset & (1 << (offset_width - 1))) offset -= (int32_t)(1u << offset_width);
        depth = (value < 0x1FFFFF ? value : 0x1FFFFF) + offset;
        priority = (e->ap & 7) + (int32_t)((w >> 18) & 7);
    }
    if (depth < 0) depth = 0;
    if (depth > 0x1FFFFF) depth = 0x1FFFFF;
    p->zkey = (uint32_t)depth | (uint32_t)priority << 21;

    FrameRecord *f = geo_current_frame;
    p->creation = f->polygon_count;
    p->vp[0] = e->vp[0];
    p->vp[1] = e->vp[1];
    p->off[0] = e->off[0];
    p->off[1] = e->off[1];
    p->entry = (int32_t)(e - f->entries);
    p->model = e->type == 1 ? (int32_t)e->model : -1;
    return 1;
}

int geo_depth_compare(const void *a, const void *b) {
    const PolygonRecord &pa = geo_sort_frame->polygons[*(const int32_t *)a];
    const PolygonRecord &pb = geo_sort_frame->polygons[*(const int32_t *)b];
    if (pa.zkey != pb.zkey) return pa.zkey > pb.zkey ? -1 : 1;
    if (pa.creation != pb.creation) return pa.creation < pb.creation ? -1 : 1;
    return 0;
}
