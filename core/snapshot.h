// Snapshot files: RAM, registers, video RAM and chip state of a running board.
#pragma once
#include <cstdint>
// B.ram into cpu_ram: 1, or 0 after its "[QP7]" line when it cannot be used.
int snap_read_ram(const char *path);
// B.regs into CpuState; the saved PC (0 without a PC line) through pc.
// Returns 0 when the file cannot be opened.
int snap_read_regs(const char *path, uint32_t *pc);
bool snap_read_vram(const char *path);
bool snap_read_chips(const char *path);
