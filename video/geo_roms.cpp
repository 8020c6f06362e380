// 3D ROM loading: the point ROM from its high/low file pairs, the tile map
// from the tile-number and tile-attribute files, and the texel ROM.
#include "video/geo_roms.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gamedata/game_desc.h"
#include "gamedata/rom_view.h"

#if defined(__linux__) && !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25   // Linux 6.1; older kernels refuse it
#endif

Rom3DData geo_rom3d;

static constexpr size_t POINT_FILE_BYTES = 4 * 1024 * 1024;  // one half of a bank
static constexpr size_t TILE_NUMBER_BYTES = 4 * 1024 * 1024;
static constexpr size_t TILE_ATTR_BYTES = 2 * 1024 * 1024;
static constexpr size_t TEXEL_FILE_BYTES = 8 * 1024 * 1024;
static constexpr int POINT_PAIRS_MAX = 4;                    // banks the array holds

// A view of the first `size` bytes of dir/name; 0, with its log line, when
// the file is missing or shorter (what there is of it stays in the view).
// A path that does not fit is not opened; the line names it whole.
static int geo_view_rom_file(const char *dir, const char *name, RomView *v, size_t size) {
    char path[1024];
    int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    if (n < 0 || (size_t)n >= sizeof path || !rom_view_open(v, path, size)) {
        if (n >= 0 && (size_t)n >= sizeof path) fprintf(stderr, "[3D] cannot read %s/%s\n", dir, name);
        else fprintf(stderr, "[3D] cannot read %s\n", path);
        return 0;
    }
    if (v->size != size) {
        fprintf(stderr, "[3D] %s: %zu of %zu bytes\n", path, v->size, size);
        return 0;
    }
    return 1;
}

// One point-ROM bank from its high and low files (a byte past what a view
// holds reads as zero). Each file holds little-endian 16-bit units, the
// first byte the low one: word w is the high file's unit w above the low
// file's, which in host order is the low unit's two bytes, then the high's.
static void geo_point_bank(uint32_t *bank, const RomView &high, const RomView &low) {
    size_t w = 0;
    if (high.size == POINT_FILE_BYTES && low.size == POINT_FILE_BYTES) {
#if defined(__SSE2__)
        for (; w + 8 <= GEO_POINT_ROM_BANK_WORDS; w += 8) {
            const __m128i h = _mm_loadu_si128((const __m128i *)&high.data[2 * w]);
            const __m128i l = _mm_loadu_si128((const __m128i *)&low.data[2 * w]);
            _mm_storeu_si128((__m128i *)&bank[w], _mm_unpacklo_epi16(l, h));
            _mm_storeu_si128((__m128i *)&bank[w + 4], _mm_unpackhi_epi16(l, h));
        }
#endif
    }
    auto at = [](const RomView &v, size_t i) { return i < v.size ? (uint32_t)v.data[i] : 0u; };
    for (; w < GEO_POINT_ROM_BANK_WORDS; w++) {
        const uint32_t hi = at(high, 2 * w) | at(high, 2 * w + 1) << 8;
        const uint32_t lo = at(low, 2 * w) | at(low, 2 * w + 1) << 8;
        bank[w] = hi << 16 | lo;
    }
}

int geo_read_rom_file(const char *dir, const char *name, void *buffer, size_t size) {
    RomView v{};
    const int ok = geo_view_rom_file(dir, name, &v, size);
    if (v.size) memcpy(buffer, v.data, v.size);
    memset((uint8_t *)buffer + v.size, 0, size - v.size);
    rom_view_close(&v);
    return ok;
}

// Zero-filled memory for a ROM buffer. The large ones (the texel ROM, the
// tile map, the tile flags) are read at random by the rasteriser: they are
// mapped on their own at a 2 MiB boundary, offered huge pages and touched
// once per 2 MiB at once, so each page is a huge one wherever the system
// has them (a page left small by a refused request is collapsed where the
// kernel can). This spares the rasteriser most of the address-translation
// misses. The buffers live as long as the process.
void *geo_rom_alloc(size_t bytes, int huge) {
#if defined(MADV_HUGEPAGE)
    constexpr size_t HUGE = (size_t)2 << 20;
    if (bytes >= HUGE) {
        const size_t size = (bytes + HUGE - 1) & ~(HUGE - 1);
        void *m = mmap(nullptr, size + HUGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        uint8_t *p = (uint8_t *)(((uintptr_t)m + HUGE - 1) & ~(uintptr_t)(HUGE - 1));
        // The slack on either side goes back.
        if (p > (uint8_t *)m) munmap(m, (size_t)(p - (uint8_t *)m));
        const size_t tail = (size_t)((uint8_t *)m + size + HUGE - (p + size));
        if (tail) munmap(p + size, tail);
        if (huge) {
            madvise(p, size, MADV_HUGEPAGE);
            for (size_t o = 0; o < size; o += HUGE) ((volatile uint8_t *)p)[o] = 0;
#if defined(MADV_COLLAPSE)
            madvise(p, size, MADV_COLLAPSE);   // already huge: a quick no-op
#endif
        }
        return p;
    }
#endif
    (void)huge;
    return calloc(1, bytes);
}

// Allocates *slot once (zero-filled); false when memory runs out.
template <typename T>
static bool geo_alloc_once(T **slot, size_t count) {
    if (!*slot && count <= SIZE_MAX / sizeof(T)) *slot = (T *)geo_rom_alloc(count * sizeof(T), 1);
    if (*slot) return true;
    fprintf(stderr, "[3D] cannot allocate %zu bytes for the 3D ROMs\n", count * sizeof(T));
    return false;
}

void geo_load_3d_roms(const char *dir) {
    Rom3DData &r = geo_rom3d;
    r.loaded = 0;
    r.point_rom_limit = GEO_POINT_ROM_WORDS;
    // A fresh buffer is zero already; one loaded before is cleared.
    const bool fresh = r.point_rom == nullptr;
    if (!geo_alloc_once(&r.point_rom, (size_t)GEO_POINT_ROM_WORDS + GEO_POINT_ROM_PAD)) return;
    if (!fresh) memset(r.point_rom, 0, ((size_t)GEO_POINT_ROM_WORDS + GEO_POINT_ROM_PAD) * sizeof(uint32_t));

    int ok = 1;
    int pairs = game_desc.point_rom_pairs;
    if (pairs > POINT_PAIRS_MAX) pairs = POINT_PAIRS_MAX;
    for (int p = 0; p < pairs; p++) {
        RomView high{}, low{};
        ok &= geo_view_rom_file(dir, game_desc.point_rom_names[2 * p], &high, POINT_FILE_BYTES);
        ok &= geo_view_rom_file(dir, game_desc.point_rom_names[2 * p + 1], &low, POINT_FILE_BYTES);
        geo_point_bank(r.point_rom + (size_t)p * GEO_POINT_ROM_BANK_WORDS, high, low);
        rom_view_close(&high);
        rom_view_close(&low);
    }

    if (!geo_alloc_once(&r.tile_raw, GEO_TILE_POSITIONS) ||
        !geo_alloc_once(&r.tile_nibbles, TILE_ATTR_BYTES) ||
        !geo_alloc_once(&r.texel_rom, GEO_TEXEL_ROM_BYTES))
        return;
    ok &= geo_read_rom_file(dir, game_desc.ccr_rom_names[0], r.tile_raw, TILE_NUMBER_BYTES);
    const uint8_t *raw = (const uint8_t *)r.tile_raw;
    for (size_t i = 0; i < GEO_TILE_POSITIONS; i++)
        r.tile_raw[i] = (uint16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
    ok &= geo_read_rom_file(dir, game_desc.ccr_rom_names[1], r.tile_nibbles, TILE_ATTR_BYTES);
    for (int k = 0; k < 4; k++)
        ok &= geo_read_rom_file(dir, game_desc.cg_rom_names[k], r.texel_rom + (size_t)k * TEXEL_FILE_BYTES,
                                TEXEL_FILE_BYTES);

    if (!geo_alloc_once(&r.tile_map, GEO_TILE_POSITIONS) || !geo_alloc_once(&r.tile_flags, GEO_TILE_POSITIONS))
        return;
    // Position 2j is the high nibble of byte j, 2j + 1 the low one; bit 0 of
    // an entry is bit 16 of the tile number, bits 1-3 the flags.
    for (size_t i = 0; i < GEO_TILE_POSITIONS; i++) {
        uint8_t byte = r.tile_nibbles[i >> 1];
        uint32_t a = (i & 1) ? (byte & 0xF) : (byte >> 4);
        r.tile_map[i] = ((a & 1) << 16 | r.tile_raw[i]) << 8;
        r.tile_flags[i] = (uint8_t)(a >> 1);
    }

    r.loaded = ok;
    if (ok)
        fprintf(stderr, "[3D] point ROM, texture tiles and tile maps loaded (model table: 0 -> %06X, 1 -> %06X)\n",
                r.point_rom[0], r.point_rom[1]);
}

void geo_rom_buffers(const uint8_t **texel, const uint32_t **tile_map, const uint8_t **tile_flags) {
    *texel = geo_rom3d.loaded ? geo_rom3d.texel_rom : nullptr;
    *tile_map = geo_rom3d.tile_map;
    *tile_flags = geo_rom3d.tile_flags;
}
