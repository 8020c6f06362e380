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

#include <sys/stat.h>

#include "subcpu/h8_code.h"
#include "tools/h8run/h8_flat.h"

// Runs an H8 image from the command line and prints the state it ends in. main parses the
// arguments, loads the file, prepares the code range and hooks the context up to flat memory, then
// runs slices until the state limit is reached or the CPU sleeps. The write callbacks store
// through the flat memory first and print afterwards if this flag is set. The exit status is 2 for
// bad arguments, 1 for an unusable image or code range and 0 after a run.
static int trace_writes;
// Set in main before the first slice, as the write callbacks already use it.
static int wide;  // address digits

static void trace_write8(void *user, uint32_t a, uint8_t v) {
    h8_flat_write8(user, a, v);
    if (trace_writes) std::printf("W8 %0*X=%02X\n", wide, (unsigned)a, (unsigned)v);
}
static void trace_write16(void *user, uint32_t a, uint16_t v) {
    h8_flat_write16(user, a, v);
    // Bit 0 is cleared as in h8_flat_write16, so the line names the address where the word really
    // lands.
    if (trace_writes) std::printf("W16 %0*X=%04X\n", wide, (unsigned)(a & ~1u), (unsigned)v);
}

static int usage() {
    std::fprintf(stderr,
                 "usage: h8run [--normal] [--trace] [--code LO-HI] IMAGE STATES\n"
                 "  --normal      normal mode (16-bit addresses); advanced mode otherwise\n"
                 "  --trace       print every memory write\n"
                 "  --code LO-HI  instruction addresses (hex, below 2^32); 100 to the image end otherwise\n"
                 "  STATES        decimal, or hexadecimal after 0x; below 2^63\n");
    return 2;
}

// A whole number in the base (hexadecimal also after "0x"), at most max:
// digits only, no sign, space or other character.
static int parse_num(const char *s, unsigned long long max, int base, unsigned long long *out) {
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    // Refuses an empty text, and also "0x" with nothing after it.
    if (!*s) return 0;
    unsigned long long v = 0;
    for (; *s; s++) {
        int d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (base == 16 && *s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
        else if (base == 16 && *s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
        else return 0;
        // Tests for overflow before multiplying, which needs a max of at least 15, the largest
        // digit. With max 0xFFFFFFFF in base 16, v 0x0FFFFFFF may still take an F, while
        // 0x10000000 may take no further digit.
        if (v > (max - (unsigned long long)d) / (unsigned long long)base) return 0;
        v = v * (unsigned long long)base + (unsigned long long)d;
    }
    *out = v;
    return 1;
}

// Reads at most max bytes of the file; 1 with the bytes, 0 after a line
// saying why not (larger files are refused without being read whole).
static int read_image(const char *path, uint32_t max, std::vector<uint8_t> *image) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "h8run: cannot open %s: %s\n", path, std::strerror(errno));
        return 0;
    }
    struct stat st;
    // Only a regular file has a size worth asking for; a pipe, or a failed fstat, is left to the
    // check in the read loop.
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && (unsigned long long)st.st_size > max) {
        std::fprintf(stderr, "h8run: %s: %llu bytes, more than the %u of the address space\n", path,
                     (unsigned long long)st.st_size, (unsigned)max);
        std::fclose(f);
        return 0;
    }
    image->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Checked before the bytes are added, so the image never grows past max; exactly max bytes
        // are accepted.
        if (image->size() + n > max) {
            std::fprintf(stderr, "h8run: %s: more than the %u bytes of the address space\n", path, (unsigned)max);
            std::fclose(f);
            return 0;
        }
        image->insert(image->end(), buf, buf + n);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(f)) {
        std::fprintf(stderr, "h8run: cannot read %s: %s\n", path, std::strerror(errno));
        std::fclose(f);
        return 0;
    }
    std::fclose(f);
    return 1;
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
            // Split at the first dash: "100-1FE" gives 100 and 1FE. A second dash fails in
            // parse_num, which takes digits only.
            std::string l(r, dash - r);
            if (!parse_num(l.c_str(), 0xFFFFFFFFull, 16, &lo) || !parse_num(dash + 1, 0xFFFFFFFFull, 16, &hi) ||
                hi < lo)
                return usage();
            have_code = 1;
        } else if (a[0] == '-' && a[1]) {
            // A --code without a value after it ends up here too. A lone "-" does not: it is taken
            // as a plain argument.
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
    // The prefix picks the base, so "10" is ten states and "0x10" sixteen. The limit stays below
    // 2^63 and therefore fits the signed counter.
    int hex = states_text[0] == '0' && (states_text[1] == 'x' || states_text[1] == 'X');
    if (!parse_num(states_text, 0x7FFFFFFFFFFFFFFFull, hex ? 16 : 10, &limit)) return usage();

    uint32_t space = advanced ? 0x1000000u : 0x10000u;
    std::vector<uint8_t> image;
    if (!read_image(path, space, &image)) return 1;
    // The reset vector is read up to image[3], and the default code end of size - 2 must not wrap
    // below zero.
    if (image.size() < 4) {
        std::fprintf(stderr, "h8run: %s: an image needs 4 to %u bytes\n", path, (unsigned)space);
        return 1;
    }
    // Instructions are made of 16-bit words, so the last one can start two bytes before the end:
    // 1FE for an image of 0x200 bytes.
    if (!have_code) hi = image.size() - 2;

    H8Code code{};
    if (!h8_code_init(&code, image.data(), (uint32_t)image.size(), (uint32_t)lo, (uint32_t)hi, advanced)) {
        std::fprintf(stderr, "h8run: the code range %llX-%llX lies outside the image\n", lo, hi);
        return 1;
    }
    H8Context ctx{};
    H8Flat mem;
    // This installs the plain callbacks, so the tracing ones must be set after it. The context
    // keeps a pointer to mem, which has to outlive the run.
    h8_flat_attach(&mem, &ctx, advanced, image.data(), image.size());
    ctx.write8 = trace_write8;
    ctx.write16 = trace_write16;
    wide = advanced ? 6 : 4;
    // The vector is big-endian. In advanced mode it takes four bytes, the first of which is
    // ignored: 00 00 01 00 starts at 100, as 01 00 does in normal mode.
    ctx.pc = advanced ? ((uint32_t)image[1] << 16 | image[2] << 8 | image[3])
                      : ((uint32_t)image[0] << 8 | image[1]);
    // Sets the interrupt mask bit, as an H8 reset does.
    ctx.ccr = 0x80;

    // Slices of at most 4096 states, as the scheduler runs them.
    while (ctx.states < (int64_t)limit && !ctx.sleeping) {
        int64_t left = (int64_t)limit - ctx.states;
        // The clamp comes before the cast, as the remainder may not fit 32 bits. With a limit of
        // 10000 and 8192 states done, the budget is 1808.
        ctx.budget = (int32_t)(left < 4096 ? left : 4096);
        h8_code_run(&code, &ctx);
    }

    std::printf("PC %0*X CCR %02X%s states %lld\n", wide, (unsigned)ctx.pc, ctx.ccr,
                ctx.sleeping ? " (stopped)" : "", (long long)ctx.states);
    for (int i = 0; i < 8; i++) std::printf("ER%d %08X%s", i, (unsigned)ctx.er[i], i == 3 || i == 7 ? "\n" : " ");
    h8_code_free(&code);
    return 0;
}
