// Raster timer: beam clock, vblank and raster events.
#pragma once
void vid_timing_reset();
void vid_timing_restore();
