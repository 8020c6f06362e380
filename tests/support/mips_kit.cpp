/*
 * Runs a small MIPS program in a forked child, so a program that exits or crashes leaves the test
 * process's own machine untouched. In the child, kit_run has kit_load build a fresh machine, then
 * dispatches from the chosen entry; an exit handler writes the final state to a temporary file.
 * The parent waits, then collects the exit status, the captured stderr and that file. The state
 * crosses as raw bytes, which works because both processes share one binary and one KitState
 * layout.
 */
#include "support/mips_kit.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_interp.h"
#include "core/cpu_irq.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"

static KitState child_state;
static std::string child_state_path;

std::string kit_path(const char *name, const char *suffix) {
    return std::string(QP7_FIXTURE_DIR) + "/mips/kit_" + name + suffix;
}

// Reads lines of address, type and name. A sign-extended address such as ffffffff80001000 is cut
// to 0x80001000. The result is 0 for an unknown symbol or a file that cannot be opened.
uint32_t kit_symbol(const char *name, const char *symbol) {
    std::ifstream in(kit_path(name, ".syms"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string addr, type, sym;
        if (ls >> addr >> type >> sym && sym == symbol) return (uint32_t)strtoull(addr.c_str(), nullptr, 16);
    }
    return 0;
}

// Hooks running in the child store values here, and they reach the parent in the run's st.user.
// The parent's own copy is not updated.
uint64_t *kit_user() { return child_state.user; }

// Runs on exit() from anywhere in the child, even inside the dispatcher. A fatal signal or _exit
// skips it, leaving the file empty and have_state false.
static void child_dump() {
    KitState &s = child_state;
    for (int i = 0; i < 32; i++) s.gpr[i] = cpu_gpr(i), s.cop0[i] = cpu_cop0(i);
    s.hi = cpu_hi();
    s.lo = cpu_lo();
    s.fcsr = cpu_fcsr();
    s.instructions = cpu_instructions;
    s.cycles = cpu_cycle_now();
    s.interrupts = cpu_interrupt_count;
    s.pc = cpu_pc;
    s.shadow_depth = cpu_shadow_depth;
    s.no_save = cpu_no_save;
    s.max_nesting = cpu_interp_max_nesting();
    for (int i = 0; i < 16; i++) {
        uint32_t w;
        memcpy(&w, cpu_ram + 0xF00000 + 4 * i, 4);
        s.mailbox[i] = be32(w);
    }
    FILE *f = fopen(child_state_path.c_str(), "wb");
    if (f) {
        fwrite(&s, sizeof s, 1, f);
        fclose(f);
    }
}

bool kit_load(const char *name, const std::vector<uint32_t> &params) {
    std::ifstream in(kit_path(name, ".bin"), std::ios::binary);
    std::vector<char> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (img.empty() || img.size() > 0x400000) return false;
    // The boot ROM as a ROM load leaves it: the image, zeros after it.
    memset(board_boot_rom, 0, 0x400000);
    memcpy(board_boot_rom, img.data(), img.size());
    memset(cpu_ram, 0, CPU_RAM_SIZE);
    // The payload as the boot code copies it (the boot code skips its copy
    // when the bus does not show it the boot ROM).
    if (img.size() > 0x8000) memcpy(cpu_ram, img.data() + 0x8000, img.size() - 0x8000);
    // Parameters go in after RAM is cleared. The payload ends below 0x400000, so it cannot overlap
    // them.
    for (size_t i = 0; i < params.size(); i++) {
        uint32_t w = be32(params[i]);
        memcpy(cpu_ram + 0xE00000 + 4 * i, &w, 4);
    }
    // A fresh machine whatever the test process did before the fork.
    memset(&cpu_state, 0, sizeof cpu_state);
    cpu_state_power_on();
    cpu_cop0_set32(COP0_CONFIG, 0x0002E270);
    cpu_instructions = cpu_cycles_total = 0;
    board_frame_counter = 0;
    cpu_interrupt_count = 0;
    cpu_irq_raised = 0;
    cpu_irq_update_cause();
    cpu_count_carry = 0;
    cpu_shadow_depth = 0;
    cpu_unwind_to = -1;
    cpu_exc_depth = 0;
    cpu_cycles_left = 1000;
    cpu_slice_budget = 1000;
    cpu_pc = 0xBFC00000;
    vid_timing_reset();
    return true;
}

KitRun kit_run(const char *name, const KitOptions &opt) {
    KitRun run;
    char errt[] = "/tmp/qp7_kit_errXXXXXX";
    char stt[] = "/tmp/qp7_kit_stXXXXXX";
    int errfd = mkstemp(errt), stfd = mkstemp(stt);
    if (errfd < 0 || stfd < 0) return run;
    close(stfd);
    // Text still buffered at the fork would be printed twice, since the child's exit() flushes its
    // copy too.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(errfd, 2);
        // Kit runs publish no outputs on the shared default port unless a
        // test asks for them.
        setenv("QP7_OUT_PORT", "0", 0);
        // These replace inherited values, whereas the port default above yields to one already
        // set.
        for (auto &kv : opt.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        child_state_path = stt;
        // _exit skips the exit handlers, so status 99 comes without a saved state.
        if (!kit_load(name, opt.params)) _exit(99);
        cpu_instruction_limit = opt.limit;
        atexit(child_dump);
        if (opt.before) opt.before();
        cpu_dispatch(opt.entry, opt.entry);
        // Reached only when the dispatcher comes back; a program that ends through exit() leaves
        // this at 0.
        child_state.returned = 1;
        if (opt.after) opt.after();
        exit(0);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A child killed by signal 11 gives 139.
    run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::ifstream ein(errt);
    run.err.assign((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    FILE *f = fopen(stt, "rb");
    if (f) {
        run.have_state = fread(&run.st, sizeof run.st, 1, f) == 1;
        fclose(f);
    }
    close(errfd);
    unlink(errt);
    unlink(stt);
    return run;
}
