// Geometry steps shared by the model decoder and the frame build: the
// near-plane clip, projection with the x/y cull and depth keys, the
// depth-sort comparator, their switches and the frame slots (the vertex and
// normal transforms are inline in the header). Single precision throughout.
#include "video/geo_transform.h"

#include <cstdlib>

FrameRecord *geo_current_frame;
FrameRecord *geo_sort_frame;
uint32_t geo_build_keys[GEO_MAX_POLYGONS];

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

float geo_xycull_limit_for(int blend) {
    const float limit = geo_get_xycull_limit();
    return limit > 0.0f && (geo_get_xycull_all() || blend == 1) ? limit : 0.0f;
}

int geo_project_polygon(PolygonRecord *p, const DisplayListEntry *e, int depth_mode, uint32_t w,
                        int offset_width) {
    float lo, hi;
    geo_project_vertices(p->vertex_count, p->verts, p->verts, (float)e->vp[0], (float)e->vp[1], e->focal, &lo, &hi);
    if (hi < 0.0f) return 0;
    FrameRecord *f = geo_current_frame;
    return geo_project_finish(p, e, depth_mode, w, offset_width, lo, hi, geo_xycull_limit_for(p->blend),
                              f->polygon_count, (int32_t)(e - f->entries));
}

int geo_depth_compare(const void *a, const void *b) {
    const PolygonRecord &pa = geo_sort_frame->polygons[*(const int32_t *)a];
    const PolygonRecord &pb = geo_sort_frame->polygons[*(const int32_t *)b];
    if (pa.zkey != pb.zkey) return pa.zkey > pb.zkey ? -1 : 1;
    if (pa.creation != pb.creation) return pa.creation < pb.creation ? -1 : 1;
    return 0;
}
