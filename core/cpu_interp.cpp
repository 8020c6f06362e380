// The interpreter producer of the game's routines, and the dispatcher.
//
// Code is decoded once into records, one per instruction word of each code
// range (the boot ROM, and the main program as the boot code left it in
// RAM when the first dispatch went there); what the game later writes over
// its code changes nothing. Decoding is a recursive descent from the entry
// points, extended at run time when a computed jump lands on an address of
// a code range that is not decoded yet. Routines are runs of decoded
// addresses split at call targets; the dispatcher's three tables are
// rebuilt after every descent.
//
// A routine runs in one native frame of interp_run: transfers to other
// routines, unmatched register jumps and the ERET that starts the game
// continue in the same frame (tail positions); JAL and JALR are native
// calls, bounded by the shadow stack. The whole emulation runs on a stack
// of its own that holds the deepest nesting the shadow stack allows.
#include "core/cpu_interp.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_irq.h"
#include "core/cpu_hooks.h"
#include "core/cpu_isa.h"
#include "core/cpu_reports.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"

// ---- hooks: empty in this system, their flags are never set ----
int cpu_entry_hook_on, cpu_jump_hook_on, cpu_poll_hook_on;
int cpu_entry_hook(uint32_t) { return 0; }
int cpu_jump_hook(uint32_t, uint32_t) { return 0; }
void cpu_poll_hook() {}
void cpu_cache_hook(uint32_t, int, uint32_t) {}
void cpu_sysop_hook(uint32_t, int) {}
void cpu_trace(const char *, uint32_t) {}

void cpu_mtc0_effect(uint32_t, int reg) {
    if (reg == COP0_COMPARE) {
        cpu_irq_set_pin(8, 0);
    } else if (reg == COP0_CAUSE) {
        cpu_cop0_set(COP0_CAUSE, (cpu_cop0(COP0_CAUSE) & ~0xFC00ull) | cpu_hw_ip);
    }
}

static const char *const no_insn_text = "jump to an address that is no known instruction";

// ---- records and code ranges ----
struct CpuInsn {
    const void *h;    // handler when run in sequence or as a target
    const void *hd;   // handler when run in a delay slot
    CpuOperands o;    // for branches and J/JAL: o.rd = 1 when the target lies in the same range
    uint32_t pc;
    uint16_t routine;
    uint8_t op;
    uint8_t cost;     // a branch's cost includes its delay slot's
};
static_assert(sizeof(CpuInsn) == 32, "compact records");

struct CodeRange {
    uint32_t first, last;
    uint32_t words;
    CpuInsn *recs;       // words + 2 (the last two never decoded)
    uint8_t *starts;     // routine-start marks
    uint8_t *image;      // the code as it was when the range opened
};
static CodeRange ranges[2] = {
    {CPU_MAIN_FIRST, CPU_MAIN_LAST, 0, nullptr, nullptr, nullptr},
    {CPU_BOOT_FIRST, CPU_BOOT_LAST, 0, nullptr, nullptr, nullptr},
};

static const void *lab_plain[CPU_OP_COUNT];
static const void *lab_delay[CPU_OP_COUNT];
static const void *lab_undecoded, *lab_undecoded_ds, *lab_rstart;

static void interp_run(CpuInsn *ip);

// Table storage for every word of both ranges (plain arrays: nothing to
// destroy when the process exits from inside the emulation).
constexpr uint32_t TAB_CAPACITY = ((CPU_MAIN_LAST - CPU_MAIN_FIRST) >> 2) + 1 + ((CPU_BOOT_LAST - CPU_BOOT_FIRST) >> 2) + 1;
static uint32_t tab_addr[TAB_CAPACITY];
static uint16_t tab_ridx[TAB_CAPACITY];
static CpuRoutine tab_routines[TAB_CAPACITY];
static uint32_t tab_first[TAB_CAPACITY];
static uint32_t tab_count, tab_routine_count;
const uint32_t *cpu_insn_addr_table;
const uint16_t *cpu_insn_routine_index;
const CpuRoutine *cpu_routine_table;
uint32_t cpu_insn_count;
uint32_t cpu_routine_count;

uint32_t cpu_routine_first(uint32_t n) { return n < tab_routine_count ? tab_first[n] : 0; }

static inline CodeRange *range_of(uint32_t a) {
    for (CodeRange &r : ranges)
        if (a - r.first <= r.last - r.first) return &r;
    return nullptr;
}

static inline bool decoded(const CpuInsn *t) { return t->h != lab_undecoded; }

static void rebuild_tables() {
    tab_count = tab_routine_count = 0;
    for (CodeRange &r : ranges) {
        if (!r.recs) continue;
        bool have = false;
        for (uint32_t i = 0; i < r.words; i++) {
            CpuInsn *rec = &r.recs[i];
            if (!decoded(rec)) continue;
            if (r.starts[i] || !have) {
                have = true;
                if (tab_routine_count == 65536) {
                    fprintf(stderr, "[QP7] more than 65536 routines; the tables cannot hold them\n");
                    exit(1);
                }
                tab_first[tab_routine_count++] = rec->pc;
                rec->h = lab_rstart;
            } else {
                rec->h = lab_plain[rec->op];
            }
            rec->routine = (uint16_t)(tab_routine_count - 1);
            rec->cost = cpu_op_info[rec->op].cost;
            if (cpu_op_has_delay_slot((CpuOp)rec->op) && decoded(rec + 1))
                rec->cost = (uint8_t)(rec->cost + cpu_op_info[rec[1].op].cost);
            tab_addr[tab_count] = rec->pc;
            tab_ridx[tab_count++] = rec->routine;
        }
    }
    for (uint32_t i = 0; i < tab_routine_count; i++) tab_routines[i] = cpu_interp_routine;
    cpu_insn_addr_table = tab_addr;
    cpu_insn_routine_index = tab_ridx;
    cpu_routine_table = tab_routines;
    cpu_insn_count = tab_count;
    cpu_routine_count = tab_routine_count;
}

static bool unconditional(const CpuDecoded &d) {
    switch (d.op) {
    case CPU_OP_J: case CPU_OP_JR: return true;
    case CPU_OP_BEQ: case CPU_OP_BEQL: return d.o.rs == d.o.rt;
    case CPU_OP_BGEZ: case CPU_OP_BGEZL: return d.o.rs == 0;
    default: return false;
    }
}

// Recursive descent inside one range from the addresses in work.
static void descend(CodeRange &r, std::vector<uint32_t> &work) {
    while (!work.empty()) {
        uint32_t a = work.back();
        work.pop_back();
        int left = -1;  // instructions still to decode on this path (-1: until a stop)
        while (left != 0 && a - r.first <= r.last - r.first && !(a & 3)) {
            uint32_t i = (a - r.first) >> 2;
            CpuInsn *rec = &r.recs[i];
            if (decoded(rec)) break;
            uint32_t word;
            memcpy(&word, r.image + (a - r.first), 4);
            CpuDecoded d = cpu_decode(a, be32(word));
            rec->op = d.op;
            rec->o = d.o;
            rec->pc = a;
            rec->h = lab_plain[d.op];
            rec->hd = lab_delay[d.op];
            CpuKind k = cpu_op_info[d.op].kind;
            if (k != CPU_KIND_P && k != CPU_KIND_JR && k != CPU_KIND_JALR && k != CPU_KIND_ERET) {
                uint32_t t = (uint32_t)d.o.imm;
                bool inside = t - r.first <= r.last - r.first;
                rec->o.rd = inside;
                if (inside) {
                    work.push_back(t);
                    if (k == CPU_KIND_JAL) r.starts[(t - r.first) >> 2] = 1;
                }
            }
            if (left > 0) left--;
            if (k == CPU_KIND_ERET) break;
            if (left < 0 && unconditional(d)) left = 1;  // its delay slot, then stop
            a += 4;
        }
    }
}

static void open_range(CodeRange &r) {
    r.words = ((r.last - r.first) >> 2) + 1;
    r.recs = (CpuInsn *)calloc(r.words + 2, sizeof(CpuInsn));
    r.starts = (uint8_t *)calloc(r.words, 1);
    r.image = (uint8_t *)calloc(r.words, 4);
    if (!r.recs || !r.starts || !r.image) {
        fprintf(stderr, "[QP7] out of memory for the code of %08X\n", r.first);
        exit(1);
    }
    for (uint32_t i = 0; i < r.words + 2; i++) {
        r.recs[i].h = lab_undecoded;
        r.recs[i].hd = lab_undecoded_ds;
        r.recs[i].pc = r.first + 4 * i;
    }
    uint32_t bytes = r.words * 4;
    if (r.first == CPU_MAIN_FIRST) {
        memcpy(r.image, cpu_ram + (r.first & 0x0FFFFFFF), bytes);
    } else {
        uint32_t have = game_desc.boot_rom_size;
        memcpy(r.image, board_boot_rom, bytes < have ? bytes : have);
    }
    std::vector<uint32_t> work;
    if (r.first == CPU_BOOT_FIRST) {
        work.push_back(0xBFC00380u);
        work.push_back(0xBFC00000u);
        r.starts[0] = 1;
        r.starts[0x380 >> 2] = 1;
    } else {
        work.push_back(0x80000180u);
        r.starts[0x180 >> 2] = 1;
    }
    descend(r, work);
}

// Entry points found at run time, in the order they were found, and whether
// each started a routine (the list the translator takes as extra entries).
struct FoundEntry {
    uint32_t address;
    uint8_t start;
};
static std::vector<FoundEntry> found_entries;

// The record of a decoded instruction at a, or null. The first use of a
// range opens it, with a as one of its entry points. With discover set (the
// program's own computed jumps), an address of an open range that is not
// decoded yet starts a descent there; the dispatcher's callers (power-on,
// interrupts, tests) only find what is decoded.
static CpuInsn *interp_find(uint32_t a, bool discover = true, bool call_target = false) {
    CodeRange *r = range_of(a);
    if (!r || (a & 3)) return nullptr;
    bool changed = false;
    if (!r->recs) {
        if (!lab_plain[0]) interp_run(nullptr);
        open_range(*r);
        changed = true;
        discover = true;
    }
    CpuInsn *t = &r->recs[(a - r->first) >> 2];
    if (!decoded(t) && discover) {
        std::vector<uint32_t> work{a};
        // A call target (JALR) starts a routine. Any other new entry point
        // starts one only when no routine of its range lies below it;
        // otherwise it joins that routine, as a jump-table case belongs to
        // its switch (so the switch's loops keep polling).
        uint32_t i = (a - r->first) >> 2;
        bool below = false;
        for (uint32_t j = 0; j < i && !below && !call_target; j++) below = decoded(&r->recs[j]);
        if (call_target || !below) r->starts[i] = 1;
        descend(*r, work);
        changed = true;
        found_entries.push_back({a, r->starts[i]});
    }
    if (changed) rebuild_tables();
    return decoded(t) ? t : nullptr;
}

int cpu_interp_prepare(uint32_t address) { return interp_find(address, false) != nullptr; }

const uint8_t *cpu_interp_code_image(uint32_t address, uint32_t *size) {
    CodeRange *r = range_of(address);
    if (!r || !r->image) return nullptr;
    *size = r->words * 4;
    return r->image;
}

uint32_t cpu_interp_entry_count() { return (uint32_t)found_entries.size(); }
uint32_t cpu_interp_entry(uint32_t i, int *start) {
    *start = found_entries[i].start;
    return found_entries[i].address;
}

// Decodes from an address with start 0 or 1; changed is set when the
// tables need rebuilding.
static int discover_one(uint32_t address, int start, bool *changed) {
    CodeRange *r = range_of(address);
    if (!r || (address & 3)) return 0;
    if (!r->recs) {
        if (!lab_plain[0]) interp_run(nullptr);
        open_range(*r);
        *changed = true;
    }
    uint32_t i = (address - r->first) >> 2;
    if (!decoded(&r->recs[i])) {
        r->starts[i] = start ? 1 : 0;
        std::vector<uint32_t> work{address};
        descend(*r, work);
        *changed = true;
    }
    return decoded(&r->recs[i]);
}

int cpu_interp_discover(uint32_t address, int start) {
    if (start < 0) return interp_find(address, true, start == -2) != nullptr;
    bool changed = false;
    int found = discover_one(address, start, &changed);
    if (changed) rebuild_tables();
    return found;
}

void cpu_interp_discover_all(const uint32_t *address, const int *start, uint32_t n) {
    bool changed = false;
    for (uint32_t k = 0; k < n; k++) {
        if (start[k] < 0) {
            if (changed) rebuild_tables();
            changed = false;
            interp_find(address[k], true, start[k] == -2);
        } else {
            discover_one(address[k], start[k], &changed);
        }
    }
    if (changed) rebuild_tables();
}

// ---- the interpreter ----
namespace {
struct InterpEnv {
    int32_t &cyc;
    uint32_t pc;
    void leave() {
        cpu_cycles_left = cyc;
        cpu_pc = pc;
    }
    void enter() { cyc = cpu_cycles_left; }
    static uint64_t r(int n) { return IsaDirectRegs::r(n); }
    static void w(int n, uint64_t v) { IsaDirectRegs::w(n, v); }
};
}  // namespace

#define RETURN() \
    do { \
        cpu_cycles_left = cyc; \
        return; \
    } while (0)
// Poll point: the poll hook, then the slice end when the budget is spent.
// cpu_pc holds the delay slot's address: the transfer's runtime calls
// happen after its delay slot.
#define POLL(slot_pc) \
    do { \
        if (cpu_poll_hook_on) cpu_poll_hook(); \
        if (cyc <= 0) { \
            cpu_cycles_left = cyc; \
            cpu_pc = (slot_pc); \
            cpu_slice_end(); \
            cyc = cpu_cycles_left; \
        } \
    } while (0)

static int interp_nesting, interp_nesting_max;
int cpu_interp_max_nesting() { return interp_nesting_max; }
namespace {
struct NestingGuard {
    NestingGuard() {
        if (++interp_nesting > interp_nesting_max) interp_nesting_max = interp_nesting;
    }
    ~NestingGuard() { --interp_nesting; }
};
}  // namespace

__attribute__((noinline)) static void interp_run(CpuInsn *ip) {
#define LAB_PLAIN(name, mn, fmt, cost, kind) &&L_##name,
#define LAB_DELAY(name, mn, fmt, cost, kind) &&D_##name,
    static const void *const plain[CPU_OP_COUNT] = {CPU_ISA_OPS(LAB_PLAIN)};
    static const void *const delay[CPU_OP_COUNT] = {CPU_ISA_OPS(LAB_DELAY)};
#undef LAB_PLAIN
#undef LAB_DELAY
    if (__builtin_expect(ip == nullptr, 0)) {
        memcpy(lab_plain, plain, sizeof plain);
        memcpy(lab_delay, delay, sizeof delay);
        // Label addresses stay valid: they are code addresses, not locals.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        lab_undecoded = &&L_UNDECODED;
        lab_undecoded_ds = &&D_UNDECODED;
        lab_rstart = &&L_RSTART;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        return;
    }
    NestingGuard nesting;
    int32_t cyc = cpu_cycles_left;
    CpuInsn *br = nullptr, *t = nullptr;
    const void *after = nullptr;
    uint32_t target = 0;
    int call_i = 0;
    if (ip->h == lab_rstart && cpu_entry_hook_on && cpu_entry_hook(ip->pc)) RETURN();
    goto *plain[ip->op];

#define GEN_P(name, cy) \
    L_##name : { \
        cyc -= (cy); \
        InterpEnv env{cyc, ip->pc}; \
        isa_##name(env, ip->o); \
        ++ip; \
        goto *ip->h; \
    } \
    D_##name : { \
        InterpEnv env{cyc, ip->pc}; \
        isa_##name(env, ip->o); \
        goto *after; \
    }
    // A branch or jump in a delay slot is left undefined by the architecture;
    // here it does nothing (its cost was charged with the branch before it).
#define GEN_DS_NOTHING(name) \
    D_##name : goto *after;
#define GEN_B(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        bool tk = isa_cond(CPU_OP_##name, ip->o); \
        br = ip++; \
        after = tk ? &&BR_TAKEN : &&BR_NOT; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
    // Likely forms annul their delay slot when not taken; the branch and its
    // slot are charged together in both cases.
#define GEN_BL(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        if (!isa_cond(CPU_OP_##name, ip->o)) { \
            ip += 2; \
            goto *ip->h; \
        } \
        br = ip++; \
        after = &&BR_TAKEN; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
#define GEN_BA(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        bool tk = isa_cond(CPU_OP_##name, ip->o); \
        isa_w32(31, ip->pc + 8); \
        br = ip++; \
        after = tk ? &&BR_TAKEN : &&BR_NOT; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
#define GEN_BAL(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        bool tk = isa_cond(CPU_OP_##name, ip->o); \
        isa_w32(31, ip->pc + 8); \
        if (!tk) { \
            ip += 2; \
            goto *ip->h; \
        } \
        br = ip++; \
        after = &&BR_TAKEN; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
#define GEN_J(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        br = ip++; \
        after = &&BR_TAKEN; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
#define GEN_JAL(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        isa_w32(31, ip->pc + 8); \
        br = ip++; \
        after = &&CALL_DIRECT; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
    // Register jumps: the jump mode (bit 0) and the target are latched
    // before the delay slot runs; JALR reads rs before writing its link.
#define GEN_JR(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        uint64_t v = isa_r(ip->o.rs); \
        cpu_state.jump_mode = (uint8_t)(v & 1); \
        cpu_jump_mode_hook(ip->pc, (int)(v & 1)); \
        cpu_jump_target_set(v & ~1ull); \
        br = ip++; \
        after = &&JR_CONT; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
#define GEN_JALR(name, cy) \
    L_##name : { \
        cyc -= ip->cost; \
        uint64_t v = isa_r(ip->o.rs); \
        cpu_state.jump_mode = (uint8_t)(v & 1); \
        cpu_jump_mode_hook(ip->pc, (int)(v & 1)); \
        cpu_jump_target_set(v & ~1ull); \
        isa_w32(ip->o.rd, ip->pc + 8); \
        br = ip++; \
        after = &&CALL_REG; \
        goto *ip->hd; \
    } \
    GEN_DS_NOTHING(name)
#define GEN_ERET(name, cy) \
    L_##name : { \
        cyc -= (cy); \
        uint64_t v = cpu_cop0(COP0_EPC); \
        cpu_state.jump_mode = (uint8_t)(v & 1); \
        cpu_jump_mode_hook(ip->pc, (int)(v & 1)); \
        cpu_jump_target_set(v & ~1ull); \
        cpu_cycles_left = cyc; \
        cpu_pc = ip->pc; \
        if (cpu_eret_unwind(&target)) return; \
        cpu_trace("ERET-JUMP", target); \
        br = ip; \
        goto TAIL_DISPATCH; \
    } \
    GEN_DS_NOTHING(name)
#define GEN(name, mn, fmt, cy, kind) GEN_##kind(name, cy)
    CPU_ISA_OPS(GEN)
#undef GEN

L_UNDECODED:
    // Ran off the last address with no instruction after it.
    RETURN();
D_UNDECODED:
    goto *after;
L_RSTART:
    // Ran into the first address of another routine: a transfer to it.
    if (cpu_jump_hook_on) {
        cpu_cycles_left = cyc;
        if (cpu_jump_hook(ip->pc, ip->pc - 4)) return;
    }
    goto *plain[ip->op];

BR_NOT:
    ++ip;
    goto *ip->h;

BR_TAKEN:
    target = (uint32_t)br->o.imm;
    if (__builtin_expect(br->o.rd != 0, 1)) {
        t = br + ((int32_t)(target - br->pc) >> 2);
        if (__builtin_expect(!decoded(t), 0)) goto XFER_SLOW;
    } else {
        goto XFER_SLOW;
    }
XFER:
    // t: the decoded target of the transfer at br.
    if (t->routine == br->routine) {
        if (t->pc <= br->pc) POLL(br->pc + 4);
        ip = t;
        goto *plain[t->op];
    }
    if (cpu_jump_hook_on) {
        cpu_cycles_left = cyc;
        cpu_pc = br->pc + 4;
        if (cpu_jump_hook(target, br->pc)) return;
    }
    ip = t;
    goto *plain[t->op];
XFER_SLOW:
    cpu_cycles_left = cyc;
    cpu_pc = br->pc + 4;
    t = interp_find(target);
    if (!t) {
        cpu_report_trap(br->pc, target, no_insn_text);
        RETURN();
    }
    goto XFER;

CALL_DIRECT:
    target = (uint32_t)br->o.imm;
    cpu_cycles_left = cyc;
    cpu_pc = br->pc + 4;
    call_i = cpu_shadow_push_inline(br->pc + 8);
    POLL(br->pc + 4);
    cpu_cycles_left = cyc;
    t = br->o.rd ? br + ((int32_t)(target - br->pc) >> 2) : nullptr;
    if (!t || !decoded(t)) t = interp_find(target);
    if (t) interp_run(t);
    else cpu_report_trap(br->pc, target, no_insn_text);
    goto CALL_BACK;

CALL_REG:
    target = (uint32_t)cpu_jump_target();
    cpu_cycles_left = cyc;
    cpu_pc = br->pc + 4;
    call_i = cpu_shadow_push_inline(br->pc + 8);
    POLL(br->pc + 4);
    cpu_cycles_left = cyc;
    {
        // As cpu_dispatch_call: the jump hook never sees calls.
        int saved = cpu_jump_hook_on;
        cpu_jump_hook_on = 0;
        t = interp_find(target, true, true);
        if (t) interp_run(t);
        else cpu_report_trap(br->pc, target, no_insn_text);
        cpu_jump_hook_on = saved;
    }
    goto CALL_BACK;

CALL_BACK:
    // The callee came back natively; cpu_cycles_left is current.
    if (cpu_call_returned_inline(call_i)) return;
    cyc = cpu_cycles_left;
    target = cpu_return_target;
    if (__builtin_expect(target == br->pc + 8, 1) && decoded(br + 2) && br[2].routine == br->routine) {
        ip = br + 2;
        goto *plain[ip->op];
    }
    goto TAIL_DISPATCH;

JR_CONT:
    target = (uint32_t)cpu_jump_target();
    cpu_cycles_left = cyc;
    cpu_pc = br->pc + 4;
    if (cpu_return_match_inline(target)) return;
    POLL(br->pc + 4);
    {
        CodeRange *r = &ranges[0];
        if (target - r->first <= r->last - r->first && r->recs && !(target & 3)) {
            t = &r->recs[(target - r->first) >> 2];
            if (decoded(t) && t->routine == br->routine) {
                ip = t;
                goto *plain[t->op];
            }
        }
    }
    goto TAIL_DISPATCH;

TAIL_DISPATCH:
    // cpu_dispatch (target, br->pc) in a tail position: the search, the
    // decoding of a new routine, the jump hook, the trap report.
    cpu_cycles_left = cyc;
    t = interp_find(target);
    if (!t) {
        cpu_report_trap(br->pc, target, no_insn_text);
        RETURN();
    }
    if (t->routine != br->routine && cpu_jump_hook_on && cpu_jump_hook(target, br->pc)) return;
    cyc = cpu_cycles_left;
    ip = t;
    goto *plain[t->op];
}

void cpu_interp_routine(uint32_t address) {
    CodeRange *r = range_of(address);
    if (!r || !r->recs || (address & 3) || !decoded(&r->recs[(address - r->first) >> 2])) {
        cpu_dispatch(address, address);
        return;
    }
    interp_run(&r->recs[(address - r->first) >> 2]);
}

// ---- the emulation's own stack ----
// 4,096 nested calls with interrupt entries, device work and a host frame
// on top: far more than a default main-thread stack is sure to hold. It is
// switched to on the same thread (the host's window and GL context stay on
// the main thread). No sanitizer fiber annotations: the process usually
// exits from inside the emulation, and a leak check then must still scan
// the suspended host stack.
static constexpr size_t EMU_STACK_SIZE = (size_t)512 << 20;
static bool on_emu_stack;
static ucontext_t host_ctx, emu_ctx;
static uint32_t emu_target, emu_origin;

static void emu_entry() {
    on_emu_stack = true;
    cpu_dispatch(emu_target, emu_origin);
    on_emu_stack = false;
}

static bool run_on_emu_stack(uint32_t target, uint32_t origin) {
    static char *stack;
    if (!stack) {
        void *p = mmap(nullptr, EMU_STACK_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) return false;
        stack = (char *)p;
        mprotect(stack, 4096, PROT_NONE);  // guard page
    }
    if (getcontext(&emu_ctx) != 0) return false;
    emu_ctx.uc_stack.ss_sp = stack + 4096;
    emu_ctx.uc_stack.ss_size = EMU_STACK_SIZE - 4096;
    emu_ctx.uc_link = &host_ctx;
    makecontext(&emu_ctx, emu_entry, 0);
    emu_target = target;
    emu_origin = origin;
    return swapcontext(&host_ctx, &emu_ctx) == 0;
}

// ---- the dispatcher ----
static bool first_dispatch_done;
CpuRoutine (*cpu_translated_lookup)(uint32_t target);

void cpu_dispatch(uint32_t target, uint32_t origin) {
    if (!on_emu_stack && run_on_emu_stack(target, origin)) return;
    if (cpu_jump_hook_on && cpu_jump_hook(target, origin)) return;
    bool first = !first_dispatch_done;
    first_dispatch_done = true;
    if (cpu_translated_lookup) {
        // Routines translated ahead of time come first; the interpreter
        // takes every address their tables lack.
        CpuRoutine routine = cpu_translated_lookup(target);
        if (routine) {
            routine(target);
            return;
        }
    }
    cpu_interp_prepare(target);
    int32_t lo = 0, hi = (int32_t)cpu_insn_count - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        uint32_t a = cpu_insn_addr_table[mid];
        if (a > target) {
            hi = mid - 1;
        } else if (a == target) {
            cpu_routine_table[cpu_insn_routine_index[mid]](target);
            return;
        } else {
            lo = mid + 1;
        }
    }
    cpu_report_trap(origin, target, no_insn_text);
    if (first) {
        // Nothing ever ran: this is a failed start, not a finished run.
        fprintf(stderr, "[QP7] no translated instruction at the start address %08X -- stopping\n", target);
        exit(1);
    }
}

void cpu_dispatch_call(uint32_t target, uint32_t origin) {
    int saved = cpu_jump_hook_on;
    cpu_jump_hook_on = 0;
    cpu_dispatch(target, origin);
    cpu_jump_hook_on = saved;
}
