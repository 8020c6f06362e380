// Loaders of the main, sub-CPU and I/O-board programs (through the game
// descriptor's callbacks), and the exact-size ROM file reader they use.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the first `size` bytes of folder/name; false (with a log line) when
// the file cannot be opened or is shorter.
bool rom_read_exact(const char *folder, const char *name, uint8_t *buffer, size_t size);

bool rom_load_main_program(const char *folder, uint8_t *dest);
bool rom_load_sub_program(const char *folder, uint8_t *dest, uint32_t size);
bool rom_load_io_program(const char *folder, uint8_t *dest, uint32_t size);
