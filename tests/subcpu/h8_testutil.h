// Helpers of the H8 engine tests: the assembled fixture programs with their
// symbols, register and memory set-ups written as short strings, and flat
// memory behind the callbacks.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "subcpu/h8_code.h"
#include "subcpu/h8_context.h"
#include "tools/h8run/h8_flat.h"

// Loads an assembled program with its symbol table, then turns short strings into the registers
// and memory a test starts from. Number strings may name symbols of the loaded program, so the
// fixture is passed to nearly every helper. A test loads the fixture and checks `ok`, then builds
// a context on flat memory. Register strings must be applied after that, because building the
// context zeroes the registers.
struct H8Fixture {
    std::vector<uint8_t> image;
    std::map<std::string, uint32_t> syms;
    int advanced = 0;
    bool ok = false;

    // An unknown name marks the running test as failed but does not stop it; the caller goes on
    // with address 0.
    uint32_t sym(const std::string &name) const {
        auto it = syms.find(name);
        if (it == syms.end()) {
            ADD_FAILURE() << "no symbol " << name;
            return 0;
        }
        return it->second;
    }
};

inline H8Fixture h8_load_fixture(const std::string &name, int advanced) {
    H8Fixture fx;
    fx.advanced = advanced;
    std::string base = std::string(QP7_FIXTURE_DIR) + "/h8/" + name;
    std::ifstream bin(base + ".bin", std::ios::binary);
    std::ifstream sym(base + ".sym");
    // `ok` is still false here, so a missing file shows up only if the caller checks it.
    if (!bin || !sym) return fx;
    fx.image.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    std::string line;
    while (std::getline(sym, line)) {
        std::istringstream in(line);
        std::string addr, type, label;
        // The address is hex and comes first. Lines with fewer than three fields are skipped, and
        // a repeated label keeps its last address.
        if (in >> addr >> type >> label) fx.syms[label] = (uint32_t)std::strtoul(addr.c_str(), nullptr, 16);
    }
    fx.ok = !fx.image.empty();
    return fx;
}

// A value: hex numbers and {symbol}s joined by '+'.
inline uint32_t h8_value(const H8Fixture &fx, const std::string &text) {
    // With `label` at 0x200, "{label}+10" adds 0x200 and 0x10 to give 0x210. Sums wrap at 32 bits.
    uint32_t v = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('+', i);
        // The last term has no '+' after it, so it runs to the end of the text and the next `i`
        // ends the loop.
        if (j == std::string::npos) j = text.size();
        std::string term = text.substr(i, j - i);
        if (!term.empty() && term[0] == '{')
            v += fx.sym(term.substr(1, term.size() - 2));
        else
            v += (uint32_t)std::strtoul(term.c_str(), nullptr, 16);
        i = j + 1;
    }
    return v;
}

// Text with {symbol}s replaced by their upper-case hex addresses.
inline std::string h8_expand(const H8Fixture &fx, const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '{') {
            out += text[i];
            continue;
        }
        size_t j = text.find('}', i);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", (unsigned)fx.sym(text.substr(i + 1, j - i - 1)));
        out += buf;
        // Leaves `i` on the closing brace, which the loop's own increment then steps over.
        i = j;
    }
    return out;
}

// Applies "er1=12345678 r2l=5 e3=ffff ccr=80" to a context.
inline void h8_apply_regs(const H8Fixture &fx, H8Context *ctx, const std::string &text) {
    // Settings apply from left to right and partial registers keep the other bits, so
    // "er1=12345678 r1h=5" leaves 12340578.
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        size_t eq = tok.find('=');
        std::string name = tok.substr(0, eq);
        uint32_t v = h8_value(fx, tok.substr(eq + 1));
        if (name == "ccr") {
            ctx->ccr = (uint8_t)v;
        } else if (name.size() == 3 && name[0] == 'e' && name[1] == 'r') {
            ctx->er[name[2] - '0'] = v;
        } else if (name.size() == 2 && name[0] == 'r') {
            int n = name[1] - '0';
            ctx->er[n] = (ctx->er[n] & 0xFFFF0000u) | (v & 0xFFFF);
        } else if (name.size() == 2 && name[0] == 'e') {
            int n = name[1] - '0';
            // The shift drops all but the low 16 bits of the value, and the lower half stays as it
            // was.
            ctx->er[n] = (ctx->er[n] & 0xFFFF) | (v << 16);
        } else if (name.size() == 3 && name[0] == 'r' && (name[2] == 'h' || name[2] == 'l')) {
            int n = name[1] - '0', sh = name[2] == 'h' ? 8 : 0;
            ctx->er[n] = (ctx->er[n] & ~(0xFFu << sh)) | ((v & 0xFF) << sh);
        } else {
            ADD_FAILURE() << "bad register " << name;
        }
    }
}

// Writes "2000:1:a5 3ffc:4:{label}" (address:bytes:value, big-endian).
inline void h8_apply_mem(const H8Fixture &fx, H8Flat *mem, const std::string &text) {
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        size_t c1 = tok.find(':'), c2 = tok.find(':', c1 + 1);
        uint32_t a = (uint32_t)std::strtoul(tok.substr(0, c1).c_str(), nullptr, 16);
        int n = std::atoi(tok.substr(c1 + 1, c2 - c1 - 1).c_str());
        uint32_t v = h8_value(fx, tok.substr(c2 + 1));
        // The highest byte goes first: 3ffc:4:200 writes 00 00 02 00 at 3FFC to 3FFF. The mask
        // wraps addresses into the memory's range.
        for (int i = 0; i < n; i++) mem->mem[(a + i) & mem->mask] = (uint8_t)(v >> (8 * (n - 1 - i)));
    }
}

// A context on flat memory for the fixture's mode, registers cleared and the
// stack pointer at 0x4000.
inline void h8_flat_context(const H8Fixture &fx, H8Context *ctx, H8Flat *mem) {
    // Must come before the attach, or it would wipe whatever that stores in the context.
    std::memset(ctx, 0, sizeof *ctx);
    h8_flat_attach(mem, ctx, fx.advanced, fx.image.data(), fx.image.size());
    ctx->er[7] = 0x4000;
}

// The fixture's code: instruction addresses from 0x100 to the image end.
struct H8TestCode {
    H8Code code{};
    explicit H8TestCode(const H8Fixture &fx) {
        // Instructions are made of 2-byte words, so the last one can start at size - 2: 0x1FE for
        // a 0x200-byte image. An empty image would wrap this bound, so check `ok` first.
        h8_code_init(&code, fx.image.data(), (uint32_t)fx.image.size(), 0x100,
                     (uint32_t)fx.image.size() - 2, fx.advanced);
    }
    ~H8TestCode() { h8_code_free(&code); }
    // A copy would share the same H8Code contents, and both destructors would free them.
    H8TestCode(const H8TestCode &) = delete;
    H8TestCode &operator=(const H8TestCode &) = delete;
};
