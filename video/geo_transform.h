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
void geo_transform_vertex(const DisplayListEntry *e, int32_t x, int32_t y, int32_t z, float out[3]);
// Rotation of a packed normal or of the light vector (direction only).
void geo_transform_normal(const DisplayListEntry *e, int32_t a, int32_t b, int32_t c, float out[3]);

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
