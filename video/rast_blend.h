// The alpha blend both software picture paths share (polygons over the
// picture, the text layer over the picture): four pixels at once, each
// channel (c keep + d weight) >> 8 in a 16-bit lane. Exact, the same as
// channel by channel, as long as keep + weight <= 256: every product sum
// then stays below 2^16.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

// The channels of four colours in 16-bit lanes (pixels 0 and 1 in lo, 2 and
// 3 in hi, as _mm_unpacklo/hi_epi8 with zero spread them), blended with the
// four pixels d beneath.
__attribute__((always_inline)) inline void rast_alpha4(__m128i *lo, __m128i *hi, __m128i d, uint32_t keep,
                                                      uint32_t weight) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k = _mm_set1_epi16((short)keep), w = _mm_set1_epi16((short)weight);
    *lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(*lo, k), _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), w)), 8);
    *hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(*hi, k), _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), w)), 8);
}
#endif
