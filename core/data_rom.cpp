// The 32 MiB data ROM: two 16-bit banks, each built from a high-byte file
// (even bytes) and a low-byte file (odd bytes) of 8 MiB.
#include "core/data_rom.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/board_bus.h"
#include "gamedata/game_desc.h"

static constexpr size_t DATA_ROM_FILE = 0x800000;
static constexpr size_t DATA_ROM_BANK = 0x1000000;

// Reads the first 8 MiB of folder/name into buf.
static bool data_rom_read_file(const char *folder, const char *name, uint8_t *buf) {
    std::string path = std::string(folder) + "/" + name;
    FILE *f = fopen(path.c_str(), "rb");
    size_t got = 0;
    if (f) {
        got = fread(buf, 1, DATA_ROM_FILE, f);
        fclose(f);
    }
    if (got != DATA_ROM_FILE) {
        fprintf(stderr, "[QP7] cannot read %s\n", path.c_str());
        return false;
    }
    return true;
}

bool rom_load_data_rom(const char *folder) {
    uint8_t *high = (uint8_t *)malloc(DATA_ROM_FILE);
    uint8_t *low = (uint8_t *)malloc(DATA_ROM_FILE);
    bool ok = high && low;
    if (!ok) fprintf(stderr, "[QP7] cannot read %s/%s\n", folder, game_desc.data_rom_names[0]);
    for (int bank = 0; ok && bank < 2; bank++) {
        ok = data_rom_read_file(folder, game_desc.data_rom_names[2 * bank], high) &&
             data_rom_read_file(folder, game_desc.data_rom_names[2 * bank + 1], low);
        if (!ok) break;
        uint8_t *dst = board_data_rom + bank * DATA_ROM_BANK;
        for (size_t k = 0; k < DATA_ROM_FILE; k++) {
            dst[2 * k] = high[k];
            dst[2 * k + 1] = low[k];
        }
    }
    free(high);
    free(low);
    return ok;
}
