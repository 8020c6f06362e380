// Model decoder: the polygons of one point-ROM model, transformed, blended,
// textured, lit, culled, clipped and projected into the current frame record.
#pragma once
#include "video/display_list.h"

// Appends the polygons of a type-1 entry of geo_current_frame to its
// polygons (at most 30,000 a frame). Needs the point ROM (geo_rom3d).
void geo_build_model(const DisplayListEntry *e);

// The vertex batch eight lanes wide (AVX2) when on is set and the processor
// has it, else four lanes wide; the records are the same either way. Returns
// 1 when the eight-lane path is now in use. The first build asks the
// processor when this has not been called.
int geo_use_wide(int on);
