// Pacing: when pictures are shown, and holding game frames to one every
// 16,693,000 ns of host clock. Main thread only.
#pragma once
#include <cstdint>

// Pictures a second in display-rate pacing, 0 otherwise.
extern int32_t host_picture_rate;
// 16,693,000 ns for one picture a game frame, else 1e9 / host_picture_rate.
extern uint64_t host_picture_interval;

// Set-up inside host_init, after the window placement.
void host_pacing_setup();
// Restarts the [PACE] statistics, skipping the first 60 frames.
void host_pace_stats_reset();
// "vsync", "timer-paced at 59.906 Hz" or the picture-rate text.
const char *host_pacing_text();
// Refresh rate of the window's display (0 when unknown, or ENG_DISPLAY_HZ).
extern int32_t host_display_hz;
