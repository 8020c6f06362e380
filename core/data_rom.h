// The 32 MiB data ROM built from four interleaved 8 MiB files.
#pragma once
bool rom_load_data_rom(const char *folder);
