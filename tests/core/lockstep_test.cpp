// The translated routines against the interpreter, slice end by slice end,
// over the whole MIPS kit; the comparison's own checks (a producer against
// itself, an injected fault named at its field); the translated routines'
// flat native stack across routines and their fallback to the interpreter.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_interp.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "lockstep_harness.h"
#include "support/mips_kit.h"
#include "translated/xlat.h"

namespace {

struct KitCase {
    const char *program;
    std::vector<uint32_t> params;
    uint64_t limit;
};

// Every program of the kit with the runs the engine's tests make of it:
// interrupts (timer), jump tables, function pointers and recursion (calls,
// bench), the shadow stack's limits and fatal stops (deep, gapcall, noeret),
// faults, float code, a loop across routines up to the instruction limit,
// a loop that reaches the bus on every pass.
const std::vector<KitCase> &kit_cases() {
    static const std::vector<KitCase> cases = {
        {"alu", {}, 20000000},          {"branches", {}, 20000000},  {"calls", {}, 20000000},
        {"memory", {}, 20000000},       {"muldiv", {}, 20000000},    {"timer", {20}, 20000000},
        {"fpmove", {}, 20000000},       {"float", {}, 20000000},
        {"deep", {100}, 20000000},      {"deep", {4095}, 20000000},  {"gapcall", {}, 20000000},
        {"noeret", {}, 20000000},       {"faults", {}, 20000000},    {"loop2", {}, 3000000},
        {"busloop", {}, 20000000},      {"jumps", {}, 20000000},
        {"runs", {}, 20000000},        {"hilo", {}, 20000000},       {"chain", {}, 20000000},
        {"bench", {0, 20000}, 20000000}, {"bench", {1, 4}, 20000000}, {"bench", {2, 15}, 20000000},
        {"bench", {3, 20000}, 20000000},
    };
    return cases;
}

std::string label(const KitCase &c) {
    std::string s = c.program;
    for (uint32_t p : c.params) s += " " + std::to_string(p);
    return s;
}

TEST(Lockstep, TranslatedMatchesTheInterpreterOnEveryKitProgram) {
    for (const KitCase &c : kit_cases()) {
        SCOPED_TRACE(label(c));
        LsOptions opt;
        opt.params = c.params;
        opt.limit = c.limit;
        LsResult r = lockstep_run(c.program, LS_INTERP, LS_XLAT, opt);
        ASSERT_TRUE(r.ok) << r.err_a << r.err_b;
        EXPECT_FALSE(r.diverged) << r.report;
        EXPECT_GE(r.slices, 1u);
        EXPECT_EQ(r.status_a, r.status_b);
        EXPECT_EQ(lockstep_without_sanitizer_notes(r.err_a), lockstep_without_sanitizer_notes(r.err_b));
        // Everything ran translated: no routine fell back to the interpreter.
        EXPECT_EQ(r.err_b.find("[XLAT]"), std::string::npos) << r.err_b;
    }
}

TEST(Lockstep, AProducerAgainstItselfNeverDiverges) {
    for (LsProducer p : {LS_INTERP, LS_XLAT}) {
        for (const KitCase &c : kit_cases()) {
            SCOPED_TRACE(label(c) + (p == LS_INTERP ? " interpreter" : " translated"));
            LsOptions opt;
            opt.params = c.params;
            opt.limit = c.limit;
            LsResult r = lockstep_run(c.program, p, p, opt);
            ASSERT_TRUE(r.ok);
            EXPECT_FALSE(r.diverged) << r.report;
        }
    }
}

TEST(Lockstep, AnInjectedFaultIsReportedAtItsField) {
    const char *const fields[] = {"gpr[7]", "gpr[31]", "hi", "lo",    "fpr[3]",       "fcsr",  "cop0[12]",
                                  "cop0[9]", "pc",     "board_time", "pins", "shadow_depth", "exc_depth"};
    for (LsProducer p : {LS_INTERP, LS_XLAT}) {
        for (const char *f : fields) {
            SCOPED_TRACE(f);
            LsOptions opt;
            opt.params = {20};
            opt.inject_slice = 40;
            opt.inject_field = f;
            LsResult r = lockstep_run("timer", p, p, opt);
            ASSERT_TRUE(r.ok);
            ASSERT_TRUE(r.diverged);
            EXPECT_EQ(r.first_slice, 40u);
            ASSERT_EQ(r.fields.size(), 1u) << r.report;
            EXPECT_EQ(r.fields[0], f) << r.report;
            EXPECT_NE(r.report.find(std::string("* ") + f + " "), std::string::npos) << r.report;
        }
    }
}

TEST(Lockstep, AFaultInRamIsReportedAtItsPage) {
    LsOptions opt;
    opt.params = {20};
    opt.inject_slice = 25;
    opt.inject_field = "ram[80100010]";
    LsResult r = lockstep_run("timer", LS_INTERP, LS_XLAT, opt);
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.diverged);
    EXPECT_EQ(r.first_slice, 25u);
    ASSERT_EQ(r.fields.size(), 1u) << r.report;
    ASSERT_EQ(r.fields[0].rfind("ram[", 0), 0u) << r.report;
    uint32_t page = (uint32_t)strtoul(r.fields[0].c_str() + 4, nullptr, 16);
    EXPECT_LE(page, 0x80100010u);
    EXPECT_GT(page + 4096, 0x80100010u);
}

// The dispatcher's edge cases on translated routines: entry at a delay
// slot (followed by code, and followed by a gap), at the last address, and
// at addresses that are no instruction. These entries take the routines'
// path for addresses they are seldom entered at.
TEST(Lockstep, TranslatedRoutinesAreEnteredAtAnyAddressTheyOwn) {
    static uint32_t slot;
    slot = kit_symbol("memory", "ds_probe_slot");
    ASSERT_NE(slot, 0u);
    KitOptions opt;
    opt.after = [] {
        uint64_t *u = kit_user();
        u[9] = (uint64_t)xlat_select("kit_memory");
        cpu_gpr_set(23, 100);
        uint64_t before = cpu_cycle_now();
        cpu_dispatch(0x800000DC, 0x800000DC);
        u[0] = cpu_gpr(23);
        u[1] = cpu_cycle_now() - before;
        cpu_gpr_set(13, 0);
        cpu_gpr_set(31, 0);
        before = cpu_cycle_now();
        cpu_dispatch(slot, slot);
        u[2] = cpu_gpr(13);
        u[3] = cpu_cycle_now() - before;
        before = cpu_cycle_now();
        cpu_dispatch(0x80000002, 0x12345678);
        cpu_dispatch(0x800000E0, 0x12345678);
        cpu_dispatch(0xBFC076E0, 0x12345678);
        u[4] = cpu_cycle_now() - before;
        cpu_gpr_set(22, 40);
        before = cpu_cycle_now();
        cpu_dispatch(0xBFC076DC, 0x12345678);
        u[5] = cpu_gpr(22);
        u[6] = cpu_cycle_now() - before;
    };
    KitRun r = kit_run("memory", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.st.user[9], 1u);
    EXPECT_EQ(r.st.user[0], 101u);
    EXPECT_EQ(r.st.user[1], 1u);
    EXPECT_EQ(r.st.user[2], 1u + 16u + 256u);
    // addiu, addiu, addiu, then jr with its slot (to 0: a trap).
    EXPECT_EQ(r.st.user[3], 5u);
    EXPECT_EQ(r.st.user[4], 0u);
    EXPECT_EQ(r.st.user[5], 41u);
    EXPECT_EQ(r.st.user[6], 1u);
    EXPECT_NE(r.err.find("at 0x12345678 -> 0x800000E0: jump to an address that is no known instruction"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[XLAT]"), std::string::npos) << r.err;
}

// Native stack depth seen at slice ends of a translated run (a child
// process): deepest and shallowest frame address.
struct StackSpan {
    uint64_t lo = ~0ull, hi = 0;
    int status = -1;
    uint64_t instructions = 0;
};
StackSpan stack_span;
int span_fd = -1;

void span_probe() {
    uint64_t sp = (uint64_t)(uintptr_t)__builtin_frame_address(0);
    if (sp < stack_span.lo) stack_span.lo = sp;
    if (sp > stack_span.hi) stack_span.hi = sp;
}
void span_write() {
    stack_span.instructions = cpu_instructions;
    if (write(span_fd, &stack_span, sizeof stack_span) != (ssize_t)sizeof stack_span) _exit(97);
}

StackSpan translated_stack_span(const char *program, uint64_t limit) {
    int fds[2];
    StackSpan s;
    if (pipe(fds) != 0) return s;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        span_fd = fds[1];
        if (!kit_load(program, {})) _exit(99);
        if (!xlat_select((std::string("kit_") + program).c_str())) _exit(98);
        cpu_instruction_limit = limit;
        host_tick_hook = span_probe;
        atexit(span_write);
        cpu_dispatch(0xBFC00000, 0xBFC00000);
        exit(0);
    }
    close(fds[1]);
    ssize_t n = read(fds[0], &s, sizeof s);
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    if (n != (ssize_t)sizeof s) s = StackSpan{};
    s.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return s;
}

// A routine written in pieces is entered at every address it owns (the
// chain program's long routine) and every 7th address of the boot ROM's
// zeros, on both producers: the same registers and board time after each.
TEST(Lockstep, RoutinesWrittenInPiecesAreEnteredAtAnyAddressTheyOwn) {
    static bool translated;
    KitOptions opt;
    opt.after = [] {
        uint64_t *u = kit_user();
        if (!xlat_select("kit_chain")) return;
        const XlatProgram *p = xlat_current();
        std::vector<uint32_t> targets;
        uint32_t chain = kit_symbol("chain", "chain");
        for (uint32_t i = 0; i < p->insn_count; i++) {
            uint32_t a = p->addr[i], w = 1;
            if (a >= chain && a < CPU_BOOT_FIRST) targets.push_back(a);
            if (a >= CPU_BOOT_FIRST) memcpy(&w, board_boot_rom + (a - CPU_BOOT_FIRST), 4);
            if (w == 0 && (a / 4) % 7 == 0) targets.push_back(a);
        }
        if (!translated) xlat_select(nullptr);
        cpu_instruction_limit = ~0ull;
        uint64_t h = 1469598103934665603ull;
        auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        for (uint32_t a : targets) {
            for (int r = 1; r < 32; r++) cpu_gpr_set(r, 0x1000u * r + (a & 0xFFF));
            cpu_gpr_set(19, 1);
            cpu_gpr_set(25, 0x80000002u);   // the chain's return: no instruction there
            cpu_gpr_set(31, 0x80000002u);
            uint64_t before = cpu_cycle_now();
            cpu_dispatch(a, a);
            mix(cpu_cycle_now() - before);
            for (int r = 1; r < 32; r++) mix(cpu_gpr(r));
        }
        u[0] = h;
        u[1] = targets.size();
        u[2] = xlat_current() != nullptr;
    };
    translated = false;
    KitRun i = kit_run("chain", opt);
    translated = true;
    KitRun x = kit_run("chain", opt);
    ASSERT_TRUE(i.have_state && x.have_state) << i.status << " " << x.status << i.err << x.err;
    EXPECT_EQ(i.st.user[2], 0u);
    EXPECT_EQ(x.st.user[2], 1u);
    EXPECT_GT(x.st.user[1], 1000u);
    EXPECT_EQ(i.st.user[1], x.st.user[1]);
    EXPECT_EQ(i.st.user[0], x.st.user[0]);
    EXPECT_EQ(x.err.find("[XLAT]"), std::string::npos) << x.err;
}

TEST(Lockstep, TranslatedTransfersBetweenRoutinesKeepTheNativeStackFlat) {
    // Hundreds of thousands of jumps between two routines.
    StackSpan s = translated_stack_span("loop2", 3000000);
    EXPECT_EQ(s.status, 0);
    EXPECT_GE(s.instructions, 3000000u);
    ASSERT_GE(s.hi, s.lo);
    EXPECT_LT(s.hi - s.lo, 4096u);
}

TEST(Lockstep, AddressesMissingFromTheTablesRunInTheInterpreter) {
    // Translated without the entry points found at run time: the jump-table
    // cases and the functions reached through pointers are not in its tables.
    LsOptions opt;
    opt.xlat_program = "kit_calls_bare";
    LsResult r = lockstep_run("calls", LS_INTERP, LS_XLAT, opt);
    ASSERT_TRUE(r.ok) << r.err_a << r.err_b;
    EXPECT_FALSE(r.diverged) << r.report;
    EXPECT_EQ(r.status_b, 0);
    // One line per routine taken over, however often it runs.
    std::vector<std::string> lines;
    size_t pos = 0;
    while ((pos = r.err_b.find("[XLAT] no translation for the routine at ", pos)) != std::string::npos) {
        size_t end = r.err_b.find('\n', pos);
        lines.push_back(r.err_b.substr(pos, 49));
        pos = end;
    }
    EXPECT_GE(lines.size(), 1u) << r.err_b;
    for (size_t i = 0; i < lines.size(); i++)
        for (size_t j = i + 1; j < lines.size(); j++) EXPECT_NE(lines[i], lines[j]);
}

}  // namespace
