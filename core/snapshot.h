// Snapshot files: RAM, registers, video RAM and chip state of a running board.
#pragma once
#include <cstdint>
// B.ram into cpu_ram: 1, or 0 after its "[QP7]" line when it cannot be used
// (cannot be opened, or shorter than the 16 MiB of main RAM).
int snap_read_ram(const char *path);
// B.regs into CpuState. The saved PC comes back through pc (0 without a PC
// line) and whether the file had one through has_pc. Returns 0 after its
// "cannot open" line when the file cannot be opened.
int snap_read_regs(const char *path, uint32_t *pc, bool *has_pc);
// B.vram into the five board RAM slots; false when the file cannot be opened.
bool snap_read_vram(const char *path);
// B.chips into the C422 and C417 state; false when the file cannot be opened.
bool snap_read_chips(const char *path);
