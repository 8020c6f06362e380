// Frame build on the render worker: one frame record's display list turned
// into the colour state, fog table, depth-sorted polygons and rendered 2D
// layer that both renderers draw; the gun-flash setting and the entry match
// key of motion smoothing.
#pragma once
#include <atomic>
#include <cstdint>

#include "video/display_list.h"
#include "video/frame_record.h"

// Gun-shot flash strength in percent (0..100, default 100), written by the
// main thread (settings, hot key, menu) and read once per build.
extern std::atomic<int32_t> geo_gun_flash_pct;

// The whole build of record r (r becomes geo_current_frame).
void geo_build_frame(FrameRecord *r);
// Appends the polygon of one type-2 entry of geo_current_frame.
void geo_build_immediate(const DisplayListEntry *e);
// Stores the gun-flash strength clamped to 0..100.
void geo_set_gun_flash_pct(int pct);
// The 64-bit key that pairs an entry with its counterpart in another frame;
// 0 for types other than 1 and 2.
uint64_t render_entry_match_key(const DisplayListEntry *e);

// The fog table of r (8,192 fog steps by depth index) from its thresholds;
// returns 1 when any step is non-zero.
int geo_build_fog_table(FrameRecord *r);
