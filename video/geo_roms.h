// 3D ROM data: point ROM, tile map and texel ROMs.
#pragma once
void geo_load_3d_roms(const char *dir);
