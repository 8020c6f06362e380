// libFuzzer target for the PNG reader's decoder: any input is decoded from
// memory. Besides the sanitizers it checks that a result has its size in
// range and every pixel byte readable, and that a failure gives one of the
// reader's texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "menu/png_reader.h"

static const char *const texts[] = {
    "not a PNG",
    "unsupported PNG (use 8 bits per channel, not interlaced)",
    "too large (at most 256 x 256)",
    "damaged image data",
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int32_t w = -1, h = -1;
    const char *error = nullptr;
    uint8_t *px = png_decode_rgba(data, size, &w, &h, &error);
    if (px) {
        if (error || w < 1 || w > 256 || h < 1 || h > 256) abort();
        uint32_t sum = 0;
        for (size_t i = 0; i < (size_t)w * h * 4; i++) sum += px[i];
        free(px);
        if (sum == 0xFFFFFFFFu) abort();  // keeps the reads
        return 0;
    }
    if (w != 0 || h != 0 || !error) abort();
    bool known = false;
    for (const char *t : texts) known |= strcmp(error, t) == 0;
    if (!known) abort();
    return 0;
}
