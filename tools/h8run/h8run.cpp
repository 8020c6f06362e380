// h8run: runs a raw H8 program image on the engine, from its reset vector,
// with flat memory behind the callbacks (16 MiB in advanced mode, 64 KiB in
// normal mode, the image at address 0), for a number of states; then prints
// the registers, CCR, PC and states. A developer's tool for the test
// programs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "subcpu/h8_code.h"
#include "tools/h8run/h8_flat.h"

static int trace_writes;
static int wide;  // address digits

static void trace_write8(void *user, uint32_t a, uint8_t v) {
    h8_flat_write8(user, a, v);
    if (trace_writes) std::printf("W8 %0*X=%02X\n", wide, (unsigned)a, (unsigned)v);
}
static void trace_write16(void *user, uint32_t a, uint16_t v) {
    h8_flat_write16(user, a, v);
    if (trace_writes) std::printf("W16 %0*X=%04X\n", wide, (unsigned)(a & ~1u), (unsigned)v);
}

static int usage() {
    std::fprintf(stderr,
                 "usage: h8run [--normal] [--trace] [--code LO-HI] IMAGE STATES\n"
                 "  --normal      normal mode (16-bit addresses); advanced mode otherwise\n"
                 "  --trace       print every memory write\n"
                 "  --code LO-HI  instruction addresses (hex); 100 to the image end otherwise\n");
    return 2;
}

static int parse_num(const char *s, unsigned long long *out, int base) {
    char *end;
    errno = 0;
    *out = std::strtoull(s, &end, base);
    return errno == 0 && end != s && *end == 0;
}

int main(int argc, char **argv) {
    int advanced = 1, have_code = 0;
    unsigned long long lo = 0x100, hi = 0, limit = 0;
    const char *path = nullptr, *states_text = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!std::strcmp(a, "--normal")) {
            advanced = 0;
        } else if (!std::strcmp(a, "--trace")) {
            trace_writes = 1;
        } else if (!std::strcmp(a, "--code") && i + 1 < argc) {
            const char *r = argv[++i];
            const char *dash = std::strchr(r, '-');
            if (!dash) return usage();
            std::string l(r, dash - r);
            if (!parse_num(l.c_str(), &lo, 16) || !parse_num(dash + 1, &hi, 16) || hi < lo) return usage();
            have_code = 1;
        } else if (a[0] == '-' && a[1]) {
            return usage();
        } else if (!path) {
            path = a;
        } else if (!states_text) {
            states_text = a;
        } else {
            return usage();
        }
    }
    if (!path || !states_text) return usage();
    int hex = states_text[0] == '0' && (states_text[1] == 'x' || states_text[1] == 'X');
    if (!parse_num(hex ? states_text + 2 : states_text, &limit, hex ? 16 : 10)) return usage();

    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "h8run: cannot open %s\n", path);
        return 1;
    }
    std::vector<uint8_t> image;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + n);
    std::fclose(f);
    uint32_t space = advanced ? 0x1000000u : 0x10000u;
    if (image.size() < 4 || image.size() > space) {
        std::fprintf(stderr, "h8run: %s: an image needs 4 to %u bytes\n", path, (unsigned)space);
        return 1;
    }
    if (!have_code) hi = image.size() - 2;

    H8Code code{};
    if (!h8_code_init(&code, image.data(), (uint32_t)image.size(), (uint32_t)lo, (uint32_t)hi, advanced)) {
        std::fprintf(stderr, "h8run: the code range %llX-%llX lies outside the image\n", lo, hi);
        return 1;
    }
    H8Context ctx{};
    H8Flat mem;
    h8_flat_attach(&mem, &ctx, advanced, image.data(), image.size());
    ctx.write8 = trace_write8;
    ctx.write16 = trace_write16;
    wide = advanced ? 6 : 4;
    ctx.pc = advanced ? ((uint32_t)image[1] << 16 | image[2] << 8 | image[3])
                      : ((uint32_t)image[0] << 8 | image[1]);
    ctx.ccr = 0x80;

    // Slices of at most 4096 states, as the scheduler runs them.
    while (ctx.states < (int64_t)limit && !ctx.sleeping) {
        int64_t left = (int64_t)limit - ctx.states;
        ctx.budget = (int32_t)(left < 4096 ? left : 4096);
        h8_code_run(&code, &ctx);
    }

    std::printf("PC %0*X CCR %02X%s states %lld\n", wide, (unsigned)ctx.pc, ctx.ccr,
                ctx.sleeping ? " (stopped)" : "", (long long)ctx.states);
    for (int i = 0; i < 8; i++) std::printf("ER%d %08X%s", i, (unsigned)ctx.er[i], i == 3 || i == 7 ? "\n" : " ");
    h8_code_free(&code);
    return 0;
}
