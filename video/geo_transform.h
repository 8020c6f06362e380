// Geometry on the render worker: model transform, near-plane clip,
// projection with the x/y cull and depth keys, and the depth-sort comparator.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "video/display_list.h"
#include "video/frame_record.h"

// The record being built (read by the decoders) and the record being sorted
// (read by geo_depth_compare). The frame build sets both.
extern FrameRecord *geo_current_frame;
extern FrameRecord *geo_sort_frame;

// The sort key (~zkey) of each polygon record of the frame being built,
// by record index. The decoders write it with the record's zkey (while the
// record is at hand) and number creation by record index; the frame build
// sorts on these keys unless something changes a zkey after the decoders.
extern uint32_t geo_build_keys[GEO_MAX_POLYGONS];

// Near plane z (QP7_ZNEAR, 0.0001 by default; read again while negative).
float geo_get_znear();

// Model transform of a type-1 entry: coordinates in 1/16384 camera units.
// p = (M v) >> 14 with 64-bit products (M transposed when the entry says so),
// then (p x scale + translation) / 16384 in single precision.
inline void geo_transform_vertex(const DisplayListEntry *e, int32_t x, int32_t y, int32_t z, float out[3]) {
    const int16_t *m = e->m;
    const float s = e->scale;
    const int t = e->transposed ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        int64_t a = t ? m[i] : m[3 * i], b = t ? m[3 + i] : m[3 * i + 1], c = t ? m[6 + i] : m[3 * i + 2];
        int64_t p = (a * x + b * y + c * z) >> 14;
        out[i] = ((float)p * s + (float)e->v[i]) * (1.0f / 16384.0f);
    }
}

// Rotation of a packed normal or of the light vector by the matrix as
// stored (direction only, in units of 2^-22). The products and sums are
// 64-bit: the light vector is a full 32-bit value.
inline void geo_transform_normal(const DisplayListEntry *e, int32_t a, int32_t b, int32_t c, float out[3]) {
    const int16_t *m = e->m;
    for (int i = 0; i < 3; i++) {
        int64_t sum = (int64_t)m[3 * i] * a + (int64_t)m[3 * i + 1] * b + (int64_t)m[3 * i + 2] * c;
        out[i] = (float)sum * (1.0f / 4194304.0f);
    }
}

// Fetches polygon record index of f ahead for writing (when it exists):
// the records are written once per frame and are out of the cache. Always
// inlined: the compiler takes a function of prefetches alone for one with
// no effect and drops calls to it.
__attribute__((always_inline)) inline void geo_prefetch_record(FrameRecord *f, int32_t index) {
    if (index >= GEO_MAX_POLYGONS) return;
    const char *p = (const char *)&f->polygons[index];
    for (size_t o = 0; o < sizeof(PolygonRecord); o += 64) __builtin_prefetch(p + o, 1);
    __builtin_prefetch(p + sizeof(PolygonRecord) - 1, 1);
}

// Clips count vertices (x, y, z, u, v, shade) against z >= znear into out,
// which holds at most 8; returns the number written.
int geo_clip_near(int count, const float (*in)[6], float (*out)[6], float znear);

// Projects the polygon's vertices in place, applies the x/y cull and writes
// zkey, creation, vp, off, entry and model; 1 kept, 0 dropped. The entry must
// be one of geo_current_frame's entries. offset_width is 18 for models and 17
// for immediate polygons.
int geo_project_polygon(PolygonRecord *p, const DisplayListEntry *e, int depth_mode, uint32_t depth_word,
                        int offset_width);

// The x/y cull limit of a polygon with the given blend flag (QP7_XYCULL and
// QP7_XYCULL_ALL); 0 when the cull does not apply to it.
float geo_xycull_limit_for(int blend);

// The two halves of geo_project_polygon, for decoders that project many
// polygons of one entry.
// Projects count camera-space vertices of in into out (which may be in),
// returning the smallest and largest z x 16384 (z = 0 taken as 1) in
// lo and hi. A NaN first depth stays; a later NaN is skipped.
inline void geo_project_vertices(int count, const float (*in)[6], float (*out)[6], float cx, float cy, float focal,
                                 float *lo_out, float *hi_out) {
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < count; i++) {
        const float *v = in[i];
        float *o = out[i];
        const float z = v[2];
        float d, m;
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
        const float r = q[2];
        o[0] = cx + q[0] * focal;
        o[1] = cy - q[1] * focal;
#else
        const float r = 1.0f / d;
        const float qx = v[0] / d, qy = v[1] / d;
        o[0] = cx + qx * focal;
        o[1] = cy - qy * focal;
#endif
        const float u = v[3], tv = v[4], s = v[5];
        o[2] = r;
        o[3] = u * r;
        o[4] = tv * r;
        o[5] = s * r;
        if (i == 0) {
            lo = hi = m;
        } else {
            if (m < lo) lo = m;
            if (m > hi) hi = m;
        }
    }
    *lo_out = lo;
    *hi_out = hi;
}

// True when a vertex of the polygon lies beyond xycull_limit in x or y (a
// NaN coordinate passes).
inline bool geo_xy_culled(const PolygonRecord *p, float xycull_limit) {
    const int n = p->vertex_count;
    for (int i = 0; i < n; i++) {
        const float x = p->verts[i][0], y = p->verts[i][1];
        if (x > xycull_limit || x < -xycull_limit || y > xycull_limit || y < -xycull_limit) return true;
    }
    return false;
}

// The depth of a polygon with the depth range lo..hi before its offset: lo,
// hi or their mean by depth_mode, plus 0.5, limited in float before the
// conversion (so that no conversion overflows) and truncated; a NaN depth
// is the farthest.
inline int32_t geo_depth_value(int depth_mode, float lo, float hi) {
    float dv;
    switch (depth_mode) {
    case 0: dv = lo + 0.5f; break;
    case 1: dv = hi + 0.5f; break;
    default: dv = (lo + hi) * 0.5f + 0.5f; break;
    }
    if (dv != dv) return 0x1FFFFF;
    if (dv > 2097151.0f) dv = 2097151.0f;
    if (dv < -2097152.0f) dv = -2097152.0f;
    return (int32_t)dv;   // toward zero
}

// The rest of geo_project_polygon for projected vertices with the depth
// range lo..hi: the drop of polygons behind the viewer, the x/y cull with
// xycull_limit (0 off; see geo_xycull_limit_for), the depth key and the
// entry's fields. 1 kept, 0 dropped.
inline int geo_project_finish(PolygonRecord *p, const DisplayListEntry *e, int depth_mode, uint32_t w,
                              int offset_width, float lo, float hi, float xycull_limit, int32_t creation,
                              int32_t entry_index) {
    if (hi < 0.0f) return 0;
    if (xycull_limit > 0.0f && geo_xy_culled(p, xycull_limit)) return 0;

    int32_t depth, priority;
    if (w & (1u << 21)) {
        depth = (int32_t)(w & 0x1FFFFF);
        priority = e->ap & 7;
    } else {
        const int32_t value = geo_depth_value(depth_mode, lo, hi);
        const uint32_t mask = (1u << offset_width) - 1;
        int32_t offset = (int32_t)(w & mask);
        if (offset & (1 << (offset_width - 1))) offset -= (int32_t)(1u << offset_width);
        depth = (value < 0x1FFFFF ? value : 0x1FFFFF) + offset;
        priority = (e->ap & 7) + (int32_t)((w >> 18) & 7);
    }
    if (depth < 0) depth = 0;
    if (depth > 0x1FFFFF) depth = 0x1FFFFF;
    p->zkey = (uint32_t)depth | (uint32_t)priority << 21;
    if ((uint32_t)creation < GEO_MAX_POLYGONS) geo_build_keys[creation] = ~p->zkey;

    p->creation = creation;
    p->vp[0] = e->vp[0];
    p->vp[1] = e->vp[1];
    p->off[0] = e->off[0];
    p->off[1] = e->off[1];
    p->entry = entry_index;
    p->model = e->type == 1 ? (int32_t)e->model : -1;
    return 1;
}

// qsort comparator of two int32_t polygon indexes of geo_sort_frame: the
// larger zkey first, then the smaller creation; -1, 0 or 1.
int geo_depth_compare(const void *a, const void *b);
