// Subtitles: English lines over the game's captions.
#pragma once
#include <cstdint>
// Scans the text layer once an emulated frame.
void subtitle_scan_frame(uint32_t frame);
// Loads the subtitles and adds their page and overlay (window runs).
void subtitle_init();
