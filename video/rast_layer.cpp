// 2D text layer: 1,024 x 1,024 pixels of 16 x 16 tiles with 4-bit pens (15
// transparent) and a 64 x 64 tile map, scrolled per line through the
// frame's scroll ring; and its mix into the software picture.
#include "video/rast_layer.h"
#include "video/rast_blend.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

void rast_text_layer_picture(const FrameRecord *r, uint16_t *pixels, uint8_t *full_rows) {
    const uint8_t *ram = r->layer_ram;
    const uint32_t bank = (uint32_t)(r->c404_regs[55] & 0x7F) << 8;
    for (int y = 0; y < 480; y++) {
        const uint32_t line = (r->line_scroll_start + (uint32_t)y) & 0x3FF;
        const uint32_t sx0 = (uint16_t)r->line_scroll[line];
        const uint32_t tile_row = line >> 4, pix_row = line & 15;
        uint16_t *out = pixels + 640 * y;
        bool full = true;
        int x = 0;
        while (x < 640) {
            const uint32_t sx = (uint32_t)x + sx0;
            int run = 16 - (int)(sx & 15);
            if (run > 640 - x) run = 640 - x;
            const uint8_t *me = ram + RAST_LAYER_MAP + 2 * (64 * tile_row + ((sx >> 4) & 63));
            const uint32_t entry = (uint32_t)me[0] << 8 | me[1];
            const uint32_t tile = entry & 0x3FF;
            const uint32_t row = (entry & 0x800) ? 15 - pix_row : pix_row;
#if defined(__SSE2__)
            if (run == 16) {
                // A whole tile row: the sixteen pens unpacked at once from the
                // row's eight bytes (high nibble first; a flipped row from the
                // last byte, low nibble first); 0 where the pen is 15.
                uint64_t raw;
                memcpy(&raw, ram + 128 * tile + 8 * row, 8);
                __m128i *op = (__m128i *)(out + x);
                const __m128i zero = _mm_setzero_si128();
                if (raw == ~(uint64_t)0) {
                    _mm_storeu_si128(op, zero);
                    _mm_storeu_si128(op + 1, zero);
                    full = false;
                } else {
                    const bool flip = (entry & 0x400) != 0;
                    if (flip) raw = __builtin_bswap64(raw);
                    const __m128i nib = _mm_set1_epi8(15), bytes = _mm_loadl_epi64((const __m128i *)&raw);
                    const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), nib), lo = _mm_and_si128(bytes, nib);
                    const __m128i pens = flip ? _mm_unpacklo_epi8(lo, hi) : _mm_unpacklo_epi8(hi, lo);
                    const __m128i clear = _mm_cmpeq_epi8(pens, nib);
                    full = full && _mm_movemask_epi8(clear) == 0;
                    const __m128i base = _mm_set1_epi16((short)(0x8000 | bank | (entry >> 12) << 4));
                    const __m128i clear_lo = _mm_unpacklo_epi8(clear, clear), clear_hi = _mm_unpackhi_epi8(clear, clear);
                    _mm_storeu_si128(op, _mm_andnot_si128(clear_lo, _mm_or_si128(_mm_unpacklo_epi8(pens, zero), base)));
                    _mm_storeu_si128(op + 1,
                                     _mm_andnot_si128(clear_hi, _mm_or_si128(_mm_unpackhi_epi8(pens, zero), base)));
                }
                x += run;
                continue;
            }
#endif
            const uint64_t bits = rast_be64(ram + 128 * tile + 8 * row);
            const uint32_t base = 0x8000 | bank | (entry >> 12) << 4;
            uint32_t c = sx & 15;
            for (int i = 0; i < run; i++, c++) {
                const uint32_t pen = (entry & 0x400) ? (uint32_t)(bits >> (4 * c)) & 15
                                                     : (uint32_t)(bits >> (60 - 4 * c)) & 15;
                out[x + i] = pen != 15 ? (uint16_t)(base | pen) : 0;
                full = full && pen != 15;
            }
            x += run;
        }
        full_rows[y] = full ? 1 : 0;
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
