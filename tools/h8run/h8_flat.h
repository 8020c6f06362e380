// Flat memory behind the callbacks of an H8Context, for h8run, the tests
// and the benchmarks: 16 MiB in advanced mode, 64 KiB in normal mode, the
// program image at address 0, every access optionally recorded.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "subcpu/h8_context.h"

struct H8FlatAccess {
    char kind;      // 'R' or 'W'
    uint8_t bits;   // 8 or 16
    uint32_t address;
    uint32_t value;
};

struct H8Flat {
    std::vector<uint8_t> mem;
    uint32_t mask = 0;
    bool record = false;
    std::vector<H8FlatAccess> log;
};

inline uint8_t h8_flat_read8(void *user, uint32_t a) {
    H8Flat *f = (H8Flat *)user;
    a &= f->mask;
    uint8_t v = f->mem[a];
    if (f->record) f->log.push_back({'R', 8, a, v});
    return v;
}
inline uint16_t h8_flat_read16(void *user, uint32_t a) {
    H8Flat *f = (H8Flat *)user;
    a &= f->mask & ~1u;
    uint16_t v = (uint16_t)(f->mem[a] << 8 | f->mem[a + 1]);
    if (f->record) f->log.push_back({'R', 16, a, v});
    return v;
}
inline void h8_flat_write8(void *user, uint32_t a, uint8_t v) {
    H8Flat *f = (H8Flat *)user;
    a &= f->mask;
    f->mem[a] = v;
    if (f->record) f->log.push_back({'W', 8, a, v});
}
inline void h8_flat_write16(void *user, uint32_t a, uint16_t v) {
    H8Flat *f = (H8Flat *)user;
    a &= f->mask & ~1u;
    f->mem[a] = (uint8_t)(v >> 8);
    f->mem[a + 1] = (uint8_t)v;
    if (f->record) f->log.push_back({'W', 16, a, v});
}

// Sets up the memory for the mode, copies the image to address 0 (as much
// as fits) and points the context's callbacks, mask and mode at it.
inline void h8_flat_attach(H8Flat *f, H8Context *ctx, int advanced, const uint8_t *image, size_t size) {
    uint32_t bytes = advanced ? 0x1000000u : 0x10000u;
    f->mem.assign(bytes, 0);
    f->mask = bytes - 1;
    f->log.clear();
    for (size_t i = 0; i < size && i < bytes; i++) f->mem[i] = image[i];
    ctx->advanced = advanced ? 1 : 0;
    ctx->address_mask = f->mask;
    ctx->read8 = h8_flat_read8;
    ctx->read16 = h8_flat_read16;
    ctx->write8 = h8_flat_write8;
    ctx->write16 = h8_flat_write16;
    ctx->user = f;
    ctx->hook = nullptr;
}

// "R16 2000=1234 W8 FFFF10=80": the recorded accesses, upper-case hex.
inline std::string h8_flat_trace(const H8Flat *f) {
    std::string s;
    char buf[48];
    for (const H8FlatAccess &a : f->log) {
        std::snprintf(buf, sizeof buf, "%s%c%u %X=%X", s.empty() ? "" : " ", a.kind, (unsigned)a.bits,
                      (unsigned)a.address, (unsigned)a.value);
        s += buf;
    }
    return s;
}
