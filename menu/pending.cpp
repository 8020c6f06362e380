// Stand-ins for menu and overlay modules that are not written yet.
#include "menu/subtitles.h"

// ---- subtitles ----
void subtitle_scan_frame(uint32_t) {}
