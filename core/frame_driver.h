// Per-frame driver: the work of every vblank, scripted inputs, recordings.
#pragma once
#include <cstdint>
void host_session_frame(uint32_t frame);
