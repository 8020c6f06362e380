// Motion smoothing: in-between frame records between two game frames, made
// on the render worker by pairing and interpolating display-list entries.
#pragma once
#include "video/frame_record.h"

// Makes the in-between record at weight t (0 = older, 1 = newer) into *slot
// (allocated zero-filled on first use) and builds it; 1 made / 0 when the
// record cannot be allocated.
int render_make_inbetween(FrameRecord **slot, const FrameRecord *older, const FrameRecord *newer, double t);

// One zero-filled frame record of its own (never freed), or null.
FrameRecord *render_alloc_record();
