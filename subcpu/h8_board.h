// Start-up of the sub-CPU, the I/O board and the sound chip.
#pragma once
void h8_board_init(const char *dir);
