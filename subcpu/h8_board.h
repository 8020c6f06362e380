// Start-up of the sub-CPU, the I/O board and the sound chip.
#pragma once
void h8_board_init(const char *dir);
// The "[H8]" status lines of both H8 processors (end of a run).
void h8_dump_status();
