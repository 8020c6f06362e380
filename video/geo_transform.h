// Geometry on the render worker: model transform, near-plane clip,
// projection with the x/y cull and depth keys, and the depth-sort comparator.
#pragma once
#include <cstdint>

#include "video/display_list.h"
#include "video/frame_record.h"

// The record being built (read by the decoders) and the record being sorted
// (read by geo_depth_compare). The frame build sets both.
extern FrameRecord *geo_current_frame;
extern FrameRecord *geo_sort_frame;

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

// Clips count vertices (x, y, z, u, v, shade) against z >= znear into out,
// which holds at most 8; returns the number written.
int geo_clip_near(int count, const float (*in)[6], float (*out)[6], float znear);

// Projects the polygon's vertices in place, applies the x/y cull and writes
// zkey, creation, vp, off, entry and model; 1 kept, 0 dropped. The entry must
// be one of geo_current_frame's entries. offset_width is 18 for models and 17
// for immediate polygons.
int geo_project_polygon(PolygonRecord *p, const DisplayListEntry *e, int depth_mode, uint32_t depth_word,
                        int offset_width);

// qsort comparator of two int32_t polygon indexes of geo_sort_frame: the
// larger zkey first, then the smaller creation; -1, 0 or 1.
int geo_depth_compare(const void *a, const void *b);
