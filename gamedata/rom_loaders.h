// Loaders of the main, sub-CPU and I/O-board programs.
#pragma once
#include <cstdint>
bool rom_load_main_program(const char *folder, uint8_t *dest);
bool rom_load_sub_program(const char *folder, uint8_t *dest, uint32_t size);
bool rom_load_io_program(const char *folder, uint8_t *dest, uint32_t size);
