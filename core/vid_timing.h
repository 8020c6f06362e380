// Raster timer: beam clock, vblank and raster events, C361 display registers.
#pragma once
#include <cstdint>
void vid_timing_reset();
void vid_timing_restore();
void vid_timing_advance(uint32_t elapsed);
uint32_t vid_cycles_to_event();
void vid_raster_events(uint64_t beam);
uint32_t vid_raster_line();
int vid_c361_read(uint32_t address, int32_t size, uint32_t *result);
int vid_c361_write(uint32_t address, int32_t size, uint32_t value);
void vid_scroll_table(int16_t *ring, uint16_t *start);
