// Runs a test program of the MIPS kit (tests/fixtures/mips) on the engine
// in a forked child: the boot image goes into the boot ROM, the machine is
// powered on and dispatched at 0xBFC00000. The child ends by exit() like a
// real run (instruction limit, fatal stop, stop on trap) or when the
// program returns to the host; at exit it hands its machine state back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct KitState {
    uint64_t gpr[32];
    uint64_t hi, lo;
    uint64_t cop0[32];
    uint32_t fcsr;
    uint64_t instructions, cycles, interrupts;
    uint32_t pc;
    int32_t shadow_depth;
    uint32_t mailbox[16];   // RAM at 0x80F00000
    uint64_t user[16];      // filled by the in-child callback
    int32_t returned;       // the first dispatch came back to the host
    int32_t no_save;        // cpu_no_save at exit
    int32_t max_nesting;    // deepest native nesting of routines
};

struct KitRun {
    int status = -1;       // exit status; 128 + signal when killed
    std::string err;       // standard error of the child
    KitState st{};
    bool have_state = false;
};

struct KitOptions {
    uint64_t limit = 20000000;
    uint32_t entry = 0xBFC00000;                         // first dispatch
    std::vector<uint32_t> params;                        // words at 0x80E00000
    std::vector<std::pair<std::string, std::string>> env;
    // Runs in the child after the machine is set up, before the first dispatch.
    std::function<void()> before;
    // Runs in the child after the program returned to the host (tables and
    // state intact); may write KitState::user through kit_user().
    std::function<void()> after;
};

// Path of a built kit file, e.g. kit_path("alu", ".bin").
std::string kit_path(const char *name, const char *suffix);
// Address of a symbol of a kit program (from kit_<name>.syms), 0 if absent.
uint32_t kit_symbol(const char *name, const char *symbol);
KitRun kit_run(const char *name, const KitOptions &opt = {});
// The in-child user words (valid inside KitOptions::after).
uint64_t *kit_user();
// Loads the image and powers the machine on (the child-side set-up).
bool kit_load(const char *name, const std::vector<uint32_t> &params);
