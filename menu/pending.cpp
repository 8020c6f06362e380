// Stand-ins for menu and overlay modules that are not written yet.
#include "menu/subtitles.h"

// ---- subtitles ----
void subtitle_scan_frame(uint32_t) {}
void subtitle_init() {}

// ---- crosshair pictures ----
#include "menu/crosshair.h"
bool xhair_draw(float, float, float) { return false; }
int32_t xhair_count() { return 0; }
const char *xhair_current_name() { return "built-in cross"; }
void xhair_cycle(int32_t) {}
