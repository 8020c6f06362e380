// Speed of the H8 engine in millions of states a second, in both modes, on a
// register-only loop and on a loop that calls the memory callbacks most of
// the time. Slices of 4096 states, as the scheduler gives them at most.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "subcpu/h8_code.h"
#include "tools/h8run/h8_flat.h"

// Times four pairs of fixture and loop, each on a fresh engine context. The loader fills the image
// and a label table, the loop's label gives the start address, and the measuring function runs
// slices until the wanted number of states has passed. The fastest of three runs is printed and
// held against the goal.
static bool load(const std::string &name, std::vector<uint8_t> *image, std::map<std::string, uint32_t> *syms) {
    std::string base = std::string(QP7_FIXTURE_DIR) + "/h8/" + name;
    std::ifstream bin(base + ".bin", std::ios::binary), sym(base + ".sym");
    if (!bin || !sym) return false;
    image->assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
    std::string line;
    while (std::getline(sym, line)) {
        std::istringstream in(line);
        std::string addr, type, label;
        // A line such as "00000100 T alu_loop" stores 0x100 under alu_loop; lines with fewer than
        // three fields are skipped.
        if (in >> addr >> type >> label) (*syms)[label] = (uint32_t)std::strtoul(addr.c_str(), nullptr, 16);
    }
    return true;
}

// Returns millions of states a second, or 0 if the CPU went to sleep before reaching total;
// accesses is written only in the first case.
static double measure(const std::vector<uint8_t> &image, uint32_t entry, int advanced, int64_t total,
                      uint64_t *accesses) {
    H8Code code{};
    h8_code_init(&code, image.data(), (uint32_t)image.size(), 0x100, (uint32_t)image.size() - 2, advanced);
    h8_code_extend(&code, entry);
    H8Context ctx{};
    H8Flat mem;
    h8_flat_attach(&mem, &ctx, advanced, image.data(), image.size());
    // The lambdas below capture nothing, so the counter has to be static, and it keeps its value
    // between calls unless cleared.
    static uint64_t calls;
    calls = 0;
    // Count the callbacks the loop makes, through the flat memory.
    ctx.read8 = [](void *u, uint32_t a) { calls++; return h8_flat_read8(u, a); };
    // A 16-bit access counts as one callback, not two.
    ctx.read16 = [](void *u, uint32_t a) { calls++; return h8_flat_read16(u, a); };
    ctx.write8 = [](void *u, uint32_t a, uint8_t v) { calls++; h8_flat_write8(u, a, v); };
    ctx.write16 = [](void *u, uint32_t a, uint16_t v) { calls++; h8_flat_write16(u, a, v); };
    ctx.pc = entry;
    auto t0 = std::chrono::steady_clock::now();
    // The budget is refilled for every slice. The last slice may pass total, so the rate uses the
    // states really run: 400,000,000 in 1.25 s gives 320.
    while (ctx.states < total && !ctx.sleeping) {
        ctx.budget = 4096;
        h8_code_run(&code, &ctx);
    }
    auto t1 = std::chrono::steady_clock::now();
    h8_code_free(&code);
    if (ctx.sleeping) return 0;
    *accesses = calls;
    double s = std::chrono::duration<double>(t1 - t0).count();
    return (double)ctx.states / s / 1e6;
}

int main(int argc, char **argv) {
    int64_t total = argc > 1 ? std::atoll(argv[1]) : 400000000;
    struct Case {
        const char *fixture, *entry, *name;
        int advanced;
    } cases[] = {
        {"loop_adv", "alu_loop", "advanced mode, ALU loop", 1},
        {"loop_adv", "mem_loop", "advanced mode, callback loop", 1},
        {"loop_norm", "alu_loop", "normal mode, ALU loop", 0},
        {"loop_norm", "mem_loop", "normal mode, callback loop", 0},
    };
    int below = 0;
    for (const Case &c : cases) {
        std::vector<uint8_t> image;
        std::map<std::string, uint32_t> syms;
        // The label is checked first because indexing the map with a missing one would insert
        // address 0 and run from there.
        if (!load(c.fixture, &image, &syms) || !syms.count(c.entry)) {
            std::fprintf(stderr, "bench_h8: fixture %s missing (build the tests' fixtures first)\n", c.fixture);
            return 1;
        }
        double best = 0;
        uint64_t accesses = 0;
        // The fastest run is the one least disturbed by other work on the host.
        for (int rep = 0; rep < 3; rep++) {
            double m = measure(image, syms[c.entry], c.advanced, total, &accesses);
            if (m > best) best = m;
        }
        std::printf("%-30s %8.1f M states/s  (%.2f callbacks per 100 states)\n", c.name, best,
                    100.0 * (double)accesses / (double)total);
        // Missing the goal only raises the printed count; the exit status stays 0.
        if (best < 265.0) below++;
    }
    std::printf("goal: at least 265 M states/s; %d of 4 below\n", below);
    return 0;
}
