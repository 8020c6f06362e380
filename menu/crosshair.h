// Crosshair pictures.
#pragma once
// Draws the selected crosshair picture centred at x, y (drawable pixels) for
// a picture of the given height: false when the caller draws the built-in cross.
bool xhair_draw(float x, float y, float picture_height);
