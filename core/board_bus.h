// Board bus: every processor load and store outside the inline RAM window.
// Board memories are big-endian; the bus assembles and splits values.
#pragma once
#include <cstdint>

extern uint8_t *board_boot_rom;   // GameDescriptor.boot_rom_size bytes
extern uint8_t *board_data_rom;   // 32 MiB, two 16 MiB banks

// Size 1, 2 or 4 (a size outside 1..4 reads 0 and stores nothing); the value is
// assembled big-endian, the byte at the lowest address most significant.
uint32_t board_read(uint32_t address, int32_t size);
void board_write(uint32_t address, int32_t size, uint32_t value);
// Host address of one board byte inside a board RAM slot, or null. A slot's
// bytes are contiguous from its first address.
uint8_t *board_vram_ptr(uint32_t address);
// The 64 KiB RAM shared with the sub-CPU.
uint8_t *board_shared_ram();
// Chooses the 28-bit physical map or the 29-bit one of the other board of
// the family. The descriptor's choice is made before main; tests switch.
void board_bus_select_map(int addr_29bit);
