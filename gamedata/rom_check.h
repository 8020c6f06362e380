// Start-up ROM check and the search of the usual folders for the ROM set.
#pragma once
extern char rom_error_text[1024];
bool rom_check_and_unpack(const char *folder, const char *program_folder);
