// Shared set-up of the geometry and decoder tests: one zero-filled frame
// record made current, and a type-1 entry with an identity transform and the
// usual 640 x 480 window.
#pragma once
#include <cstdlib>
#include <cstring>

#include "video/frame_record.h"
#include "video/geo_transform.h"

inline FrameRecord *geo_test_frame() {
    static FrameRecord *f = (FrameRecord *)calloc(1, sizeof(FrameRecord));
    f->polygon_count = 0;
    f->colour = C404ColourState{};
    geo_current_frame = f;
    geo_sort_frame = f;
    return f;
}

inline DisplayListEntry *geo_test_entry(FrameRecord *f, int index = 0) {
    DisplayListEntry *e = &f->entries[index];
    memset(e, 0, sizeof *e);
    e->type = 1;
    e->m[0] = e->m[4] = e->m[8] = 0x4000;
    e->scale = 1.0f;
    e->vp[0] = 320;
    e->vp[1] = 240;
    e->focal = 320.0f;
    return e;
}
