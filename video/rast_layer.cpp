// 2D text layer: 1,024 x 1,024 pixels of 16 x 16 tiles with 4-bit pens (15
// transparent) and a 64 x 64 tile map, scrolled per line through the
// frame's scroll ring; and its mix into the software picture.
#include "video/rast_layer.h"
#include "video/rast_blend.h"
#include "video/rast_triangle.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

enum : uint32_t { RAST_LAYER_MAP = 0x1E000 };

// Bit j set where map[j] == k, for j in 0..15.
static inline uint32_t rast_match16(const uint8_t *map, uint8_t k) {
#if defined(__SSE2__)
    const __m128i m = _mm_loadu_si128((const __m128i *)map);
    return (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(m, _mm_set1_epi8((char)k)));
#else
    uint32_t bits = 0;
    for (int j = 0; j < 16; j++) bits |= (uint32_t)(map[j] == k) << j;
    return bits;
#endif
}

static inline uint64_t rast_be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}

// The map entry at column col of tile row tile_row (big-endian in the RAM).
static inline uint32_t rast_map_entry(const uint8_t *ram, uint32_t tile_row, uint32_t col) {
    uint16_t e;
    memcpy(&e, ram + RAST_LAYER_MAP + 2 * (64 * tile_row + col), 2);
    return __builtin_bswap16(e);
}

// The eight bytes of the entry's tile that line pix_row of its tile row
// shows (row 15 - pix_row where the entry flips y).
static inline const uint8_t *rast_tile_bytes(const uint8_t *ram, uint32_t entry, uint32_t pix_row) {
    const uint32_t row = (entry & 0x800) ? 15 - pix_row : pix_row;
    return ram + 128 * (entry & 0x3FF) + 8 * row;
}

// Pixels out[x .. x + run - 1] from pens c, c + 1, ... of the tile row at
// bytes, pixel by pixel (high nibble first; a flipped row from the last
// byte, low nibble first); 0 where the pen is 15. True where all are covered.
static bool rast_layer_pens(uint16_t *out, int x, int run, uint32_t c, const uint8_t *bytes, uint32_t entry,
                            uint32_t bank) {
    const uint64_t bits = rast_be64(bytes);
    const uint32_t base = 0x8000 | bank | (entry >> 12) << 4;
    bool full = true;
    for (int i = 0; i < run; i++, c++) {
        const uint32_t pen = (entry & 0x400) ? (uint32_t)(bits >> (4 * c)) & 15 : (uint32_t)(bits >> (60 - 4 * c)) & 15;
        out[x + i] = pen != 15 ? (uint16_t)(base | pen) : 0;
        full = full && pen != 15;
    }
    return full;
}

// One picture row showing line (scrolled by sx0) into out; true where the
// layer covers the whole row.
static bool rast_layer_row(const uint8_t *ram, uint32_t bank, uint32_t line, uint32_t sx0, uint16_t *out) {
    const uint32_t tile_row = line >> 4, pix_row = line & 15;
    bool full = true;
    int x = 0;
    while (x < 640) {
        const uint32_t sx = (uint32_t)x + sx0;
        int run = 16 - (int)(sx & 15);
        if (run > 640 - x) run = 640 - x;
        const uint32_t entry = rast_map_entry(ram, tile_row, (sx >> 4) & 63);
        const uint8_t *bytes = rast_tile_bytes(ram, entry, pix_row);
#if defined(__SSE2__)
        if (run == 16) {
            // A whole tile row: the sixteen pens unpacked at once from the
            // row's eight bytes.
            uint64_t raw;
            memcpy(&raw, bytes, 8);
            __m128i *op = (__m128i *)(out + x);
            const __m128i zero = _mm_setzero_si128();
            if (raw == ~(uint64_t)0) {
                _mm_storeu_si128(op, zero);
                _mm_storeu_si128(op + 1, zero);
                full = false;
            } else {
                const bool flip = (entry & 0x400) != 0;
                if (flip) raw = __builtin_bswap64(raw);
                const __m128i nib = _mm_set1_epi8(15), v = _mm_loadl_epi64((const __m128i *)&raw);
                const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nib), lo = _mm_and_si128(v, nib);
                const __m128i pens = flip ? _mm_unpacklo_epi8(lo, hi) : _mm_unpacklo_epi8(hi, lo);
                const __m128i clear = _mm_cmpeq_epi8(pens, nib);
                full = full && _mm_movemask_epi8(clear) == 0;
                const __m128i base = _mm_set1_epi16((short)(0x8000 | bank | (entry >> 12) << 4));
                const __m128i clear_lo = _mm_unpacklo_epi8(clear, clear), clear_hi = _mm_unpackhi_epi8(clear, clear);
                _mm_storeu_si128(op, _mm_andnot_si128(clear_lo, _mm_or_si128(_mm_unpacklo_epi8(pens, zero), base)));
                _mm_storeu_si128(op + 1, _mm_andnot_si128(clear_hi, _mm_or_si128(_mm_unpackhi_epi8(pens, zero), base)));
            }
            x += run;
            continue;
        }
#endif
        full = rast_layer_pens(out, x, run, sx & 15, bytes, entry, bank) && full;
        x += run;
    }
    return full;
}

#if defined(__x86_64__)
// Several picture rows at a time (AVX2): where lines y, y + 1, ... lie in
// one tile row under the same scroll, they show the same map entries, and
// the rows of each tile they show are neighbours in the RAM (rows p, p + 1,
// ..., or 15 - p, 14 - p, ... flipped in y): one entry and one load give
// the pens of a tile column, two rows (32 pens) at a time.

// Pens from the 16 bytes at the lower tile row (in both 128-bit halves,
// high nibbles and low nibbles apart), for each of flip x (bit 0) and flip y
// (bit 1): the first row's pens 0-7 and the second row's pens 0-7 in the low
// half, pens 8-15 of each in the high half; 0x80 where the other nibble
// gives the pen.
struct RastPairPens {
    alignas(32) uint8_t hi[4][32], lo[4][32];
    constexpr RastPairPens() : hi(), lo() {
        for (int sel = 0; sel < 4; sel++)
            for (int k = 0; k < 32; k++) {
                const int half = k >> 4, q = k & 15;
                const bool flip_x = sel & 1, flip_y = sel & 2;
                const bool second = q >= 8;
                const int j = 8 * half + (q & 7);   // pen of its row
                // Flipped in y, the first row is the upper one of the two.
                const int src = 8 * (second != flip_y) + (flip_x ? 7 - j / 2 : j / 2);
                const bool high = flip_x ? (j & 1) : !(j & 1);
                hi[sel][k] = high ? (uint8_t)src : 0x80;
                lo[sel][k] = high ? 0x80 : (uint8_t)src;
            }
    }
};
static constexpr RastPairPens rast_pair_pens;

// Tile row bytes p .. p + 15 (two rows, the lower one first) into the 32
// pixels at out and out2 (the rows of lines p and p + 1, taking the entry's
// flips, sel, into account); low is the entry's colour << 4 in every byte,
// high the top byte of a covered pixel. clear_any gathers the byte
// positions of pen 15.
__attribute__((target("avx2"))) static inline void rast_layer_pens2(const uint8_t *p, uint32_t sel, __m256i colour,
                                                                    __m256i high, uint16_t *out, uint16_t *out2,
                                                                    __m256i &clear_any) {
    const __m256i nib = _mm256_set1_epi8(15);
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)p));
    const __m256i pens = _mm256_or_si256(
        _mm256_shuffle_epi8(_mm256_and_si256(_mm256_srli_epi16(v, 4), nib),
                            _mm256_load_si256((const __m256i *)rast_pair_pens.hi[sel])),
        _mm256_shuffle_epi8(_mm256_and_si256(v, nib), _mm256_load_si256((const __m256i *)rast_pair_pens.lo[sel])));
    const __m256i clear = _mm256_cmpeq_epi8(pens, nib);
    clear_any = _mm256_or_si256(clear_any, clear);
    // Low bytes colour << 4 | pen, high bytes bit 15 and the bank; both 0
    // where the pen is 15.
    const __m256i low = _mm256_andnot_si256(clear, _mm256_or_si256(pens, colour));
    const __m256i top = _mm256_andnot_si256(clear, high);
    _mm256_storeu_si256((__m256i *)out, _mm256_unpacklo_epi8(low, top));
    _mm256_storeu_si256((__m256i *)out2, _mm256_unpackhi_epi8(low, top));
}

// Picture rows y .. y + N - 1 (N 2 or 4), lines line .. line + N - 1 of one
// tile row, all scrolled by sx0; full_rows[0 .. N - 1] set. Each tile
// column takes one map entry, and N tile rows all transparent one test.
template <int N>
__attribute__((target("avx2"))) static void rast_layer_rows(const uint8_t *ram, uint32_t bank, uint32_t line,
                                                            uint32_t sx0, uint16_t *out, uint8_t *full_rows) {
    const uint32_t tile_row = line >> 4, pix_row = line & 15;
    bool full[N];
    for (int n = 0; n < N; n++) full[n] = true;
    // A part tile on the left where the scroll is not a whole number of tiles.
    int x = 0;
    uint32_t col = (sx0 >> 4) & 63;
    if (sx0 & 15) {
        const uint32_t entry = rast_map_entry(ram, tile_row, col);
        const int run = 16 - (int)(sx0 & 15);
        for (int n = 0; n < N; n++)
            full[n] = rast_layer_pens(out + 640 * n, 0, run, sx0 & 15, rast_tile_bytes(ram, entry, pix_row + n), entry,
                                      bank);
        x = run;
        col = (col + 1) & 63;
    }
    // The N rows of tile 0, the lower one first.
    const uint8_t *const rows_plain = ram + 8 * pix_row, *const rows_flipped = ram + 8 * (16 - N - pix_row);
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i high = _mm256_set1_epi8((char)(0x80 | bank >> 8));
    __m256i clear_any[N / 2];   // pen 15 met, per byte position, per two rows
    for (int k = 0; k < N / 2; k++) clear_any[k] = _mm256_setzero_si256();
    for (; x <= 640 - 16; x += 16, col = (col + 1) & 63) {
        const uint32_t entry = rast_map_entry(ram, tile_row, col);
        const bool flip_y = (entry & 0x800) != 0;
        const uint8_t *rows = (flip_y ? rows_flipped : rows_plain) + 128 * (entry & 0x3FF);
        const bool clear = N == 2 ? _mm_test_all_ones(_mm_loadu_si128((const __m128i *)rows))
                                  : _mm256_testc_si256(_mm256_loadu_si256((const __m256i *)rows), ones);
        if (clear) {
            for (int n = 0; n < N; n++) _mm256_storeu_si256((__m256i *)(out + 640 * n + x), _mm256_setzero_si256());
            for (int k = 0; k < N / 2; k++) clear_any[k] = ones;
            continue;
        }
        const __m256i colour = _mm256_set1_epi8((char)(entry >> 12 << 4));
        // Lines 2k and 2k + 1 from the kth two rows, counted from the top where flipped in y.
        for (int k = 0; k < N / 2; k++)
            rast_layer_pens2(rows + 16 * (flip_y ? N / 2 - 1 - k : k), entry >> 10 & 3, colour, high,
                             out + 640 * (2 * k) + x, out + 640 * (2 * k + 1) + x, clear_any[k]);
    }
    for (int k = 0; k < N / 2; k++) {
        const uint32_t met = (uint32_t)_mm256_movemask_epi8(clear_any[k]);
        full[2 * k] = full[2 * k] && (met & 0x00FF00FF) == 0;
        full[2 * k + 1] = full[2 * k + 1] && (met & 0xFF00FF00) == 0;
    }
    // A part tile on the right.
    if (x < 640) {
        const uint32_t entry = rast_map_entry(ram, tile_row, col);
        for (int n = 0; n < N; n++)
            full[n] = rast_layer_pens(out + 640 * n, x, 640 - x, 0, rast_tile_bytes(ram, entry, pix_row + n), entry,
                                      bank) &&
                      full[n];
    }
    for (int n = 0; n < N; n++) full_rows[n] = full[n] ? 1 : 0;
}

// Lines line .. line + n - 1 lie in one tile row and share one scroll.
static inline bool rast_lines_together(const FrameRecord *r, uint32_t line, uint32_t n) {
    if ((line & 15) + n > 16) return false;
    for (uint32_t i = 1; i < n; i++)
        if (r->line_scroll[line + i] != r->line_scroll[line]) return false;
    return true;
}
#endif

void rast_text_layer_picture(const FrameRecord *r, uint16_t *pixels, uint8_t *full_rows) {
    const uint8_t *ram = r->layer_ram;
    const uint32_t bank = (uint32_t)(r->c404_regs[55] & 0x7F) << 8;
    // Several rows at a time on the rasteriser's wide path (AVX2).
    const bool wide = rast_wide_in_use() != 0;
    for (int y = 0; y < 480;) {
        const uint32_t line = (r->line_scroll_start + (uint32_t)y) & 0x3FF;
        const uint32_t sx0 = (uint16_t)r->line_scroll[line];
#if defined(__x86_64__)
        if (wide && y <= 480 - 4 && rast_lines_together(r, line, 4)) {
            rast_layer_rows<4>(ram, bank, line, sx0, pixels + 640 * y, full_rows + y);
            y += 4;
            continue;
        }
        if (wide && y <= 480 - 2 && rast_lines_together(r, line, 2)) {
            rast_layer_rows<2>(ram, bank, line, sx0, pixels + 640 * y, full_rows + y);
            y += 2;
            continue;
        }
#endif
        full_rows[y] = rast_layer_row(ram, bank, line, sx0, pixels + 640 * y) ? 1 : 0;
        y++;
    }
}

// The layer colour of one pixel (palette index px) over picture colour d:
// the layer fade, then the blend with what is beneath for the blended pens.
struct RastMix {
    const uint32_t *palette;
    bool fade, blend;
    uint32_t fk, ak, aw, pen, lo, hi;
    uint32_t fade_rgb[3];   // fade colour x weight, red first

    bool blended(uint32_t px) const {
        return blend && ((px & 0xF) == pen || ((px & 0xFF) >= lo && (px & 0xFF) <= hi));
    }
    uint32_t pixel(uint32_t px, uint32_t d) const {
        const uint32_t c = palette[px & 0x7FFF];
        uint32_t cr = c >> 16 & 0xFF, cg = c >> 8 & 0xFF, cb = c & 0xFF;
        if (fade) {
            cr = (cr * fk + fade_rgb[0]) >> 8;
            cg = (cg * fk + fade_rgb[1]) >> 8;
            cb = (cb * fk + fade_rgb[2]) >> 8;
        }
        if (blended(px)) {
            cr = (cr * ak + (d >> 16 & 0xFF) * aw) >> 8;
            cg = (cg * ak + (d >> 8 & 0xFF) * aw) >> 8;
            cb = (cb * ak + (d & 0xFF) * aw) >> 8;
        }
        return cr << 16 | cg << 8 | cb;
    }
#if defined(__SSE2__)
    // Pixels i .. i + 3 at once, where the 32-bit lanes of live are all ones
    // for the pixels of the class. In 16-bit lanes every product and sum
    // stays below 2^16 (255 x (255 - f) + 255 x (f + 1) = 255 x 256), so the
    // results are those of pixel() exactly.
    void pixels4(uint32_t *picture, const uint16_t *pixels, int i, __m128i live) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i px = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i *)(pixels + i)), zero);
        const __m128i c = _mm_setr_epi32((int)palette[pixels[i] & 0x7FFF], (int)palette[pixels[i + 1] & 0x7FFF],
                                         (int)palette[pixels[i + 2] & 0x7FFF], (int)palette[pixels[i + 3] & 0x7FFF]);
        __m128i lo16 = _mm_unpacklo_epi8(c, zero), hi16 = _mm_unpackhi_epi8(c, zero);
        if (fade) {
            const __m128i keep = _mm_set1_epi16((short)fk);
            const __m128i add = _mm_setr_epi16((short)fade_rgb[2], (short)fade_rgb[1], (short)fade_rgb[0], 0,
                                               (short)fade_rgb[2], (short)fade_rgb[1], (short)fade_rgb[0], 0);
            lo16 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo16, keep), add), 8);
            hi16 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi16, keep), add), 8);
        }
        __m128i *const dst = (__m128i *)(picture + i);
        const __m128i d = _mm_loadu_si128(dst);
        if (blend) {
            // blended(): the pen, or the low byte within [lo, hi] (all of
            // them at most 255, so the signed compares serve).
            const __m128i low = _mm_and_si128(px, _mm_set1_epi32(0xFF));
            const __m128i is_pen = _mm_cmpeq_epi32(_mm_and_si128(px, _mm_set1_epi32(0xF)), _mm_set1_epi32((int)pen));
            const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32((int)lo), low),
                                                 _mm_cmpgt_epi32(low, _mm_set1_epi32((int)hi)));
            const __m128i b = _mm_or_si128(is_pen, _mm_andnot_si128(outside, _mm_set1_epi32(-1)));
            if (_mm_movemask_epi8(b)) {
                __m128i mlo = lo16, mhi = hi16;
                rast_alpha4(&mlo, &mhi, d, ak, aw);
                // Per pixel: the blended or the plain colour (four 16-bit lanes each).
                const __m128i sel_lo = _mm_unpacklo_epi32(b, b), sel_hi = _mm_unpackhi_epi32(b, b);
                lo16 = _mm_or_si128(_mm_and_si128(sel_lo, mlo), _mm_andnot_si128(sel_lo, lo16));
                hi16 = _mm_or_si128(_mm_and_si128(sel_hi, mhi), _mm_andnot_si128(sel_hi, hi16));
            }
        }
        // Channels are at most 255; the top byte is cleared.
        const __m128i o = _mm_and_si128(_mm_packus_epi16(lo16, hi16), _mm_set1_epi32(0xFFFFFF));
        _mm_storeu_si128(dst, _mm_or_si128(_mm_andnot_si128(live, d), _mm_and_si128(live, o)));
    }
#endif
};

#if defined(__SSE2__)
// Bit j of the index set: 32-bit lane j all ones.
alignas(16) static const int32_t rast_lane_masks[16][4] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},   {0, 0, -1, 0},   {-1, 0, -1, 0},
    {0, -1, -1, 0}, {-1, -1, -1, 0}, {0, 0, 0, -1},   {-1, 0, 0, -1},   {0, -1, 0, -1},  {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};
#endif

// The mix's settings from the frame's C404 registers.
static RastMix rast_mix_setup(const FrameRecord *r) {
    const uint8_t *reg = r->c404_regs;
    const int32_t f = reg[51];
    RastMix M;
    M.palette = r->palette;
    M.fade = (reg[53] & 2) && f != 0;
    M.fk = 255 - (uint32_t)f;
    const uint32_t fw = (uint32_t)f + 1;
    M.fade_rgb[0] = reg[45] * fw, M.fade_rgb[1] = reg[47] * fw, M.fade_rgb[2] = reg[49] * fw;
    const int32_t a = reg[43];
    M.blend = a != 0;
    M.ak = 255 - (uint32_t)a, M.aw = (uint32_t)a + 1;
    M.pen = reg[41], M.lo = reg[37], M.hi = reg[39];
    return M;
}

// Mixes pixels i0 + j for the bits j set in bits (j in 0..15), four at a
// time where they crowd together.
static inline void rast_mix16(const RastMix &M, uint32_t *picture, const uint16_t *pixels, int i0, uint32_t bits) {
#if defined(__SSE2__)
    for (int q = 0; q < 16; q += 4) {
        const uint32_t live = bits >> q & 15;
        if (live == 0) continue;
        if (live & (live - 1)) {
            M.pixels4(picture, pixels, i0 + q, _mm_load_si128((const __m128i *)rast_lane_masks[live]));
        } else {
            const int i = i0 + q + __builtin_ctz(live);
            picture[i] = M.pixel(pixels[i], picture[i]);
        }
    }
#else
    for (uint32_t b = bits; b; b &= b - 1) {
        const int i = i0 + __builtin_ctz(b);
        picture[i] = M.pixel(pixels[i], picture[i]);
    }
#endif
}

void rast_mix_layer(const FrameRecord *r, uint32_t *picture, const uint16_t *pixels, const uint8_t *map, int cls) {
    const RastMix M = rast_mix_setup(r);
    const uint8_t k = (uint8_t)cls;
    // Most of the picture is often not of the class: sixteen map bytes are
    // compared at once and only the matching pixels visited.
    for (int i0 = 0; i0 < 640 * 480; i0 += 16) {
        const uint32_t bits = rast_match16(map + i0, k);
        if (bits) rast_mix16(M, picture, pixels, i0, bits);
    }
}

void rast_layer_under(const FrameRecord *r, uint32_t *picture, const uint16_t *pixels, uint8_t *map, uint32_t fill) {
    const RastMix M = rast_mix_setup(r);
    for (int i0 = 0; i0 < 640 * 480; i0 += 16) {
        uint32_t bits = 0;
#if defined(__SSE2__)
        const __m128i f = _mm_set1_epi32((int)fill);
        for (int k = 0; k < 4; k++) _mm_storeu_si128((__m128i *)&picture[i0 + 4 * k], f);
        // Bit 15 of each layer pixel, as all ones or zero per byte.
        const __m128i a = _mm_srai_epi16(_mm_loadu_si128((const __m128i *)&pixels[i0]), 15);
        const __m128i b = _mm_srai_epi16(_mm_loadu_si128((const __m128i *)&pixels[i0 + 8]), 15);
        const __m128i covered = _mm_packs_epi16(a, b);
        _mm_storeu_si128((__m128i *)&map[i0], _mm_and_si128(covered, _mm_set1_epi8(4)));
        bits = (uint32_t)_mm_movemask_epi8(covered);
#else
        for (int j = 0; j < 16; j++) {
            picture[i0 + j] = fill;
            const bool c = (pixels[i0 + j] & 0x8000) != 0;
            map[i0 + j] = c ? 4 : 0;
            bits |= (uint32_t)c << j;
        }
#endif
        if (bits) rast_mix16(M, picture, pixels, i0, bits);
    }
}
