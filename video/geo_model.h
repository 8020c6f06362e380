// Model decoder: the polygons of one point-ROM model, transformed, blended,
// textured, lit, culled, clipped and projected into the current frame record.
#pragma once
#include "video/display_list.h"

// Appends the polygons of a type-1 entry of geo_current_frame to its
// polygons (at most 30,000 a frame). Needs the point ROM (geo_rom3d).
void geo_build_model(const DisplayListEntry *e);
