// Crosshair pictures.
#pragma once
#include <cstdint>
// Draws the selected crosshair picture centred at x, y (drawable pixels) for
// a picture of the given height: false when the caller draws the built-in cross.
bool xhair_draw(float x, float y, float picture_height);
// Number of crosshair pictures found, the current one's name, and a step
// through them (the Display page's "Crosshair image" row).
int32_t xhair_count();
const char *xhair_current_name();
void xhair_cycle(int32_t delta);
