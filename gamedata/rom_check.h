// Start-up ROM check and the search of the usual folders for the ROM set.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gamedata/game_desc.h"

// Message-box text of a failed search ("" otherwise).
extern char rom_error_text[1024];

// Checks extracted/ and unpacks what is missing from the zips it finds.
bool rom_check_and_unpack(const char *folder, const char *program_folder);

// Name of the first row whose file is missing or has another size; null when
// every file is present.
const char *rom_first_missing(const char *folder, const RomEntry *table, int32_t rows);

// Searches the usual folders for the zips and unpacks them into `folder`.
bool rom_unpack_from_zips(const char *folder, const char *program_folder, const char *const *zip_names,
                          int32_t zip_count, const RomEntry *table, int32_t rows, char *reason,
                          size_t reason_size);
