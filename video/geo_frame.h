// Frame build: display list to sorted polygons.
#pragma once
#include <cstdint>
// Gun shot flash in percent (clamped to 0..100).
void geo_set_gun_flash_pct(int32_t percent);
