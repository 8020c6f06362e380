// The 32 MiB data ROM: two 16-bit banks, each built from a high-byte file
// (even bytes) and a low-byte file (odd bytes) of 8 MiB.
#include "core/data_rom.h"

#include <cstdint>
#include <cstdio>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/board_bus.h"
#include "gamedata/game_desc.h"
#include "gamedata/rom_view.h"

static constexpr size_t DATA_ROM_FILE = 0x800000;
static constexpr size_t DATA_ROM_BANK = 0x1000000;

// A view of the first 8 MiB of folder/name; false (with the log line) when
// the file cannot be opened or is shorter.
static bool data_rom_open(const char *folder, const char *name, RomView *v) {
    std::string path = std::string(folder) + "/" + name;
    if (rom_view_open(v, path.c_str(), DATA_ROM_FILE) && v->size == DATA_ROM_FILE) return true;
    fprintf(stderr, "[QP7] cannot read %s\n", path.c_str());
    return false;
}

// dst[2k] = high[k], dst[2k + 1] = low[k] for the n bytes of each.
static void data_rom_interleave(uint8_t *dst, const uint8_t *high, const uint8_t *low, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        const __m128i h = _mm_loadu_si128((const __m128i *)&high[k]);
        const __m128i l = _mm_loadu_si128((const __m128i *)&low[k]);
        _mm_storeu_si128((__m128i *)&dst[2 * k], _mm_unpacklo_epi8(h, l));
        _mm_storeu_si128((__m128i *)&dst[2 * k + 16], _mm_unpackhi_epi8(h, l));
    }
#endif
    for (uint8_t *d = dst + 2 * k; k < n; k++, d += 2) {
        d[0] = high[k];
        d[1] = low[k];
    }
}

bool rom_load_data_rom(const char *folder) {
    for (int bank = 0; bank < 2; bank++) {
        RomView high{}, low{};
        const bool ok = data_rom_open(folder, game_desc.data_rom_names[2 * bank], &high) &&
                        data_rom_open(folder, game_desc.data_rom_names[2 * bank + 1], &low);
        if (ok) data_rom_interleave(board_data_rom + bank * DATA_ROM_BANK, high.data, low.data, DATA_ROM_FILE);
        rom_view_close(&high);
        rom_view_close(&low);
        if (!ok) return false;
    }
    return true;
}
