// Per-frame driver: the work of every vblank, scripted inputs, recordings.
#pragma once
#include <cstdint>
void host_session_frame(uint32_t frame);
// Replaces the window test of the recording (null restores it); for tests.
void frame_driver_set_window_probe(int (*probe)());
