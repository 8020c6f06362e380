// The crosshair pictures' own PNG reader. Only zlib's one-shot uncompress
// comes from outside; everything else (chunk walk, palette and colour keys,
// the five row filters, expansion to RGBA) is done here. Chunk CRCs are not
// checked: a damaged picture shows up as damaged image data or as pixels.
#include "menu/png_reader.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/safe_file.h"

// A picture passes through as one block of file bytes, one block of joined and inflated image
// data, and one block of RGBA pixels that the caller gets. png_load_rgba reads the file and hands
// its bytes to png_decode_rgba, which can also be called alone. Both set *error ahead of the
// checks it belongs to, so a plain null return already carries the right text, and success clears
// it. The texts are static and must not be freed. No state is kept between calls.
static const char PNG_ERR_OPEN[] = "cannot open the file";
static const char PNG_ERR_NOT_PNG[] = "not a PNG";
static const char PNG_ERR_UNSUPPORTED[] = "unsupported PNG (use 8 bits per channel, not interlaced)";
static const char PNG_ERR_TOO_LARGE[] = "too large (at most 256 x 256)";
static const char PNG_ERR_DAMAGED[] = "damaged image data";

static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

static uint32_t png_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. Ties go to a,
// then b, and the encoder relies on that order. For a = 10, b = 20, c = 12 the target is 18, the
// distances are 8, 2 and 6, and b wins.
static int png_paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the row filters in place; rows are (1 + stride) bytes.
static void png_unfilter(uint8_t *raw, uint32_t height, uint32_t stride, uint32_t bpp) {
    // Null stands for the row above the first one, which counts as all zeros.
    uint8_t *prev = nullptr;
    for (uint32_t y = 0; y < height; y++) {
        uint8_t *row = raw + (size_t)y * (stride + 1);
        uint8_t filter = row[0];
        uint8_t *cur = row + 1;
        for (uint32_t i = 0; i < stride; i++) {
            // The same channel one pixel to the left. It is already restored, because the row is
            // worked from left to right in place; the filters need restored bytes, not the stored
            // ones.
            int a = i >= bpp ? cur[i - bpp] : 0;
            int b = prev ? prev[i] : 0;
            int c = (prev && i >= bpp) ? prev[i - bpp] : 0;
            int add = 0;
            switch (filter) {
            case 1: add = a; break;
            case 2: add = b; break;
            // The sum is an int, so it does not wrap before halving: 200 and 100 give 150.
            case 3: add = (a + b) >> 1; break;
            case 4: add = png_paeth(a, b, c); break;
            default: add = 0; break;  // 0, and unknown filters count as none
            }
            // Filter arithmetic is modulo 256: 250 + 10 becomes 4.
            cur[i] = (uint8_t)(cur[i] + add);
        }
        prev = cur;
    }
}

uint8_t *png_decode_rgba(const uint8_t *data, size_t size, int32_t *width, int32_t *height,
                         const char **error) {
    *width = 0;
    *height = 0;
    *error = PNG_ERR_NOT_PNG;
    // The lower limit also guarantees that the signature can be compared and that size - pos
    // starts out positive.
    if (!data || size < PNG_MIN_FILE || size > PNG_MAX_FILE) return nullptr;
    if (memcmp(data, png_signature, 8) != 0) return nullptr;

    bool have_ihdr = false;
    uint32_t w = 0, h = 0;
    uint8_t depth = 0, ctype = 0, interlace = 0;
    uint8_t palette[256][4];
    // All 256 entries start as opaque black, so an index beyond a short palette still reads a
    // defined colour.
    for (int i = 0; i < 256; i++) {
        palette[i][0] = palette[i][1] = palette[i][2] = 0;
        palette[i][3] = 255;
    }
    bool keyed = false;
    uint8_t key[3] = {0, 0, 0};
    uint8_t *idat = nullptr;
    size_t idat_size = 0, idat_cap = 0;

    size_t pos = 8;
    // A chunk takes at least 12 bytes: length, type and CRC. pos cannot pass size, because the
    // length is checked before each step, so the unsigned subtraction does not wrap.
    while (size - pos >= 12) {
        uint32_t len = png_be32(data + pos);
        const uint8_t *type = data + pos + 4;
        const uint8_t *body = data + pos + 8;
        // The data and its CRC must lie inside what is left after the header.
        if (len > size - pos - 12) break;
        if (!memcmp(type, "IEND", 4)) break;
        // The header fields reach up to body[12], so a chunk of fewer than 13 bytes is passed over
        // and have_ihdr stays as it was.
        if (!memcmp(type, "IHDR", 4) && len > 12) {
            w = png_be32(body);
            h = png_be32(body + 4);
            depth = body[8];
            ctype = body[9];
            interlace = body[12];
            have_ihdr = true;
        } else if (!memcmp(type, "PLTE", 4)) {
            uint32_t n = len / 3;
            if (n > 256) n = 256;
            for (uint32_t i = 0; i < n; i++) {
                palette[i][0] = body[i * 3];
                palette[i][1] = body[i * 3 + 1];
                palette[i][2] = body[i * 3 + 2];
            }
        } else if (!memcmp(type, "tRNS", 4)) {
            keyed = true;
            // The meaning of the chunk depends on the colour type, so it can only be read after
            // IHDR. For palette pictures it holds one alpha per entry; entries past its end stay
            // opaque.
            if (have_ihdr && ctype == 3) {
                uint32_t n = len > 256 ? 256 : len;
                for (uint32_t i = 0; i < n; i++) palette[i][3] = body[i];
            } else if (have_ihdr && ctype == 0 && len >= 2) {
                // Key samples are stored as 16 bits, high byte first; at 8 bits per channel the
                // low byte is the value.
                key[0] = body[1];
            } else if (have_ihdr && ctype == 2 && len >= 6) {
                key[0] = body[1];
                key[1] = body[3];
                key[2] = body[5];
            }
        } else if (!memcmp(type, "IDAT", 4)) {
            // Image data may be split over many chunks but is one zlib stream, so the pieces are
            // joined first. The buffer doubles from 4096: a first chunk of 5000 bytes gets 8192.
            if (len > idat_cap - idat_size) {
                size_t cap = idat_cap ? idat_cap : 4096;
                while (cap - idat_size < len) cap *= 2;
                uint8_t *grown = (uint8_t *)realloc(idat, cap);
                // When realloc fails the old block is still valid and owned here; it is freed
                // further down.
                if (!grown) break;
                idat = grown;
                idat_cap = cap;
            }
            if (len) memcpy(idat + idat_size, body, len);
            idat_size += len;
        }
        pos += 12 + (size_t)len;
    }

    // Bytes per pixel, which equals the channel count at 8 bits; 0 marks an unknown colour type.
    uint32_t bpp = 0;
    switch (ctype) {
    case 0: bpp = 1; break;
    case 2: bpp = 3; break;
    case 3: bpp = 1; break;
    case 4: bpp = 2; break;
    case 6: bpp = 4; break;
    default: bpp = 0; break;
    }
    if (!have_ihdr || bpp == 0 || !idat || idat_size == 0 || depth != 8 || interlace != 0) {
        *error = PNG_ERR_UNSUPPORTED;
        free(idat);
        return nullptr;
    }
    // These limits also bound the sizes below: a row has at most 1024 bytes, so the inflated data
    // is at most 256 * 1025 = 262400 bytes.
    if (w == 0 || h == 0 || w > 256 || h > 256) {
        *error = PNG_ERR_TOO_LARGE;
        free(idat);
        return nullptr;
    }

    *error = PNG_ERR_DAMAGED;
    uint32_t stride = w * bpp;
    size_t raw_size = (size_t)h * (stride + 1);
    uint8_t *raw = (uint8_t *)malloc(raw_size);
    uint8_t *out = (uint8_t *)malloc((size_t)w * h * 4);
    uLongf got = (uLongf)raw_size;
    // The inflated size must match exactly. A shorter result would leave rows of uninitialised
    // memory, and a longer one makes uncompress fail. free accepts null, so one exit serves both
    // failed allocations.
    if (!raw || !out || uncompress(raw, &got, idat, (uLong)idat_size) != Z_OK || got != raw_size) {
        free(raw);
        free(out);
        free(idat);
        return nullptr;
    }
    free(idat);
    png_unfilter(raw, h, stride, bpp);

    for (uint32_t y = 0; y < h; y++) {
        // The extra 1 skips the row's filter byte.
        const uint8_t *src = raw + (size_t)y * (stride + 1) + 1;
        uint8_t *dst = out + (size_t)y * w * 4;
        for (uint32_t x = 0; x < w; x++, dst += 4) {
            switch (ctype) {
            case 0: {
                uint8_t v = src[x];
                dst[0] = dst[1] = dst[2] = v;
                dst[3] = (keyed && v == key[0]) ? 0 : 255;
                break;
            }
            case 2: {
                const uint8_t *p = src + x * 3;
                dst[0] = p[0];
                dst[1] = p[1];
                dst[2] = p[2];
                // A pixel is transparent only if all three channels match the key.
                dst[3] = (keyed && p[0] == key[0] && p[1] == key[1] && p[2] == key[2]) ? 0 : 255;
                break;
            }
            case 3:
                memcpy(dst, palette[src[x]], 4);
                break;
            case 4:
                dst[0] = dst[1] = dst[2] = src[x * 2];
                dst[3] = src[x * 2 + 1];
                break;
            default:
                memcpy(dst, src + x * 4, 4);
                break;
            }
        }
    }
    free(raw);
    *width = (int32_t)w;
    *height = (int32_t)h;
    *error = nullptr;
    return out;
}

uint8_t *png_load_rgba(const char *path, int32_t *width, int32_t *height, const char **error) {
    *width = 0;
    *height = 0;
    int err = 0;
    FILE *f = safe_file_open_read(path, "rb", &err);
    if (!f) {
        *error = PNG_ERR_OPEN;
        return nullptr;
    }
    *error = PNG_ERR_NOT_PNG;
    uint8_t *bytes = nullptr;
    size_t size = 0;
    if (fseek(f, 0, SEEK_END) == 0) {
        long end = ftell(f);
        // The limits are checked before allocating; a failed ftell gives -1 and fails the first
        // test.
        if (end >= (long)PNG_MIN_FILE && (unsigned long)end <= PNG_MAX_FILE && fseek(f, 0, SEEK_SET) == 0) {
            size = (size_t)end;
            bytes = (uint8_t *)malloc(size);
            // A short read is treated like a failed allocation, so half a file is not decoded.
            if (bytes && fread(bytes, 1, size, f) != size) {
                free(bytes);
                bytes = nullptr;
            }
        }
    }
    fclose(f);
    if (!bytes) return nullptr;
    uint8_t *pixels = png_decode_rgba(bytes, size, width, height, error);
    free(bytes);
    return pixels;
}
