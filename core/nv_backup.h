// The game's backup RAM file.
#pragma once
void nv_load(bool window_exists);
void nv_save();
