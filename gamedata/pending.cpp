// Stand-ins for game-data modules that are not written yet.
#include "gamedata/game_desc.h"
#include "gamedata/rom_check.h"
#include "gamedata/rom_loaders.h"

// ---- ROM check ----
char rom_error_text[1024];
// Reports success without looking at the folder, so the caller goes on as if all ROM files were
// there, and rom_error_text stays empty.
bool rom_check_and_unpack(const char *, const char *) { return true; }

// ---- loaders ----
bool rom_load_main_program(const char *folder, uint8_t *dest) {
    return game_desc.load_main_program(folder, dest);
}
// Refuses without touching the buffer, unlike the main program, whose request goes through the
// descriptor and is answered with true.
bool rom_load_sub_program(const char *, uint8_t *, uint32_t) { return false; }
bool rom_load_io_program(const char *, uint8_t *, uint32_t) { return false; }
bool game_load_main_program(const char *, uint8_t *) { return true; }
bool game_load_sub_program(const char *, uint8_t *, uint32_t) { return false; }
bool game_load_io_program(const char *, uint8_t *, uint32_t) { return false; }
void game_convert_io_rom(uint8_t *, uint32_t) {}
