/*
 * Runs one program in two forked children, one per producer, and finds the first slice end at
 * which their machine states differ. Each child folds its registers, counters and written RAM
 * pages into a running hash at each slice end and writes the list of hashes to a temporary file
 * when it exits. The parent compares the two lists; on a mismatch it runs both children again up
 * to that slice end, has them dump the state as text and builds a report. The globals here are
 * filled in after the fork, so runs share nothing. RAM must be loaded before it is protected, and
 * protected before the program starts.
 */
#include <algorithm>
#include "lockstep_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/cpu_dispatch.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_irq.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"
#include "support/mips_kit.h"
#include "translated/xlat.h"

namespace {

// ---- the machine state as named fields ----
enum Kind { BE64, BE32, U64, U32, I32, U8, TIME };
struct Field {
    std::string name;
    Kind kind;
    void *ptr;
};
// The order here is both the hashing order and the order of the report, so the two children must
// build the same list.
std::vector<Field> fields;

void build_fields() {
    if (!fields.empty()) return;
    char n[32];
    for (int i = 0; i < 32; i++) {
        snprintf(n, sizeof n, "gpr[%d]", i);
        fields.push_back({n, BE64, &cpu_state.gpr[i]});
    }
    fields.push_back({"hi", BE64, &cpu_state.hi});
    fields.push_back({"lo", BE64, &cpu_state.lo});
    for (int i = 0; i < 32; i++) {
        snprintf(n, sizeof n, "fpr[%d]", i);
        fields.push_back({n, BE64, &cpu_state.fpr[i]});
    }
    fields.push_back({"fcsr", BE32, &cpu_state.fcsr});
    fields.push_back({"fcr0", BE32, &cpu_state.fcr0});
    for (int i = 0; i < 32; i++) {
        snprintf(n, sizeof n, "cop0[%d]", i);
        fields.push_back({n, BE64, &cpu_state.cop0[i]});
    }
    fields.push_back({"jump_target", BE64, &cpu_state.jump_target});
    fields.push_back({"jump_mode", U8, &cpu_state.jump_mode});
    fields.push_back({"pc", U32, &cpu_pc});
    fields.push_back({"board_time", TIME, &cpu_cycles_total});
    fields.push_back({"cycles_left", I32, &cpu_cycles_left});
    fields.push_back({"slice_budget", I32, &cpu_slice_budget});
    fields.push_back({"instructions", U64, &cpu_instructions});
    fields.push_back({"pins", U32, &cpu_irq_raised});
    fields.push_back({"cause_ip", U32, &cpu_hw_ip});
    fields.push_back({"count_carry", U64, &cpu_count_carry});
    fields.push_back({"shadow_depth", I32, &cpu_shadow_depth});
    fields.push_back({"unwind_to", I32, &cpu_unwind_to});
    fields.push_back({"exc_depth", I32, &cpu_exc_depth});
}

// Brings each kind to a plain 64-bit number, so that hashes and dumps do not depend on how a field
// is stored. A signed field is sign-extended: -1 reads as sixteen hexadecimal F digits. Time is
// asked from cpu_cycle_now(), not read through the pointer.
uint64_t field_get(const Field &f) {
    switch (f.kind) {
    case BE64: return be64(*(uint64_t *)f.ptr);
    case BE32: return be32(*(uint32_t *)f.ptr);
    case U64: return *(uint64_t *)f.ptr;
    case U32: return *(uint32_t *)f.ptr;
    case I32: return (uint64_t)(int64_t) * (int32_t *)f.ptr;
    case U8: return *(uint8_t *)f.ptr;
    case TIME: return cpu_cycle_now();
    }
    return 0;
}

// Flips the lowest bit of the value, turning 4 into 5. In the big-endian kinds that bit is in the
// last byte, index 7 or 3. For time it changes the stored total behind the pointer.
void field_flip(const Field &f) {
    switch (f.kind) {
    case BE64: ((uint8_t *)f.ptr)[7] ^= 1; break;
    case BE32: ((uint8_t *)f.ptr)[3] ^= 1; break;
    case U64: case TIME: *(uint64_t *)f.ptr ^= 1; break;
    case U32: case I32: *(uint32_t *)f.ptr ^= 1; break;
    case U8: *(uint8_t *)f.ptr ^= 1; break;
    }
}

// ---- RAM pages written: write-protected between slice ends ----
constexpr uintptr_t PAGE = 4096;
uint8_t *prot_lo, *prot_hi;   // page-aligned interior of cpu_ram
std::vector<uint32_t> dirty;  // page offsets in cpu_ram written this slice
std::vector<uint8_t> dirty_mark;

// The first write to a protected page in a slice lands here: the page is listed and made writable,
// and returning repeats the write, which now succeeds. Further writes to that page cost nothing
// until it is protected again.
void on_segv(int sig, siginfo_t *si, void *) {
    uint8_t *a = (uint8_t *)si->si_addr;
    if (a >= prot_lo && a < prot_hi) {
        uint8_t *page = (uint8_t *)((uintptr_t)a & ~(PAGE - 1));
        uint32_t off = (uint32_t)(page - cpu_ram);
        if (!dirty_mark[off / PAGE]) {
            dirty_mark[off / PAGE] = 1;
            dirty.push_back(off);
        }
        mprotect(page, PAGE, PROT_READ | PROT_WRITE);
        return;
    }
    // A fault elsewhere is a real crash. With the default action back, the repeated instruction
    // faults again and ends the child, which run_child reports as 128 plus the signal number.
    signal(sig, SIG_DFL);
}

void protect_ram() {
    // The start is rounded up and the end down, since protection works on whole pages and must not
    // touch neighbours of cpu_ram. A start address ending in 010 moves up to the next one ending
    // in 000.
    prot_lo = (uint8_t *)(((uintptr_t)cpu_ram + PAGE - 1) & ~(PAGE - 1));
    prot_hi = (uint8_t *)(((uintptr_t)cpu_ram + CPU_RAM_SIZE) & ~(PAGE - 1));
    dirty_mark.assign(CPU_RAM_SIZE / PAGE + 2, 0);
    // Reserved for the whole of RAM, so that push_back in the signal handler does not allocate;
    // clear() keeps the capacity for later slices.
    dirty.reserve(CPU_RAM_SIZE / PAGE + 2);
    struct sigaction sa = {};
    sa.sa_sigaction = on_segv;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &sa, nullptr);
    mprotect(prot_lo, prot_hi - prot_lo, PROT_READ);
}

// Pages hashed at a slice end: the ones written, and the partial pages at
// both ends of RAM, which cannot be protected.
void slice_pages(std::vector<uint32_t> &pages) {
    pages = dirty;
    if (prot_lo != cpu_ram) pages.push_back(0);
    if (prot_hi != cpu_ram + CPU_RAM_SIZE) pages.push_back((uint32_t)(prot_hi - cpu_ram));
    // The set of pages written counts, not the order of first writes.
    std::sort(pages.begin(), pages.end());
}

// The mark and the protection must be reset together. A page protected with its mark still set
// would be made writable at the next write without being listed, and that write would be missing
// from the hash.
void rearm_pages() {
    for (uint32_t off : dirty) {
        dirty_mark[off / PAGE] = 0;
        mprotect(cpu_ram + off, PAGE, PROT_READ);
    }
    dirty.clear();
}

// Depends on order as well as on values, so two fields that exchange their contents also change
// the result.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

// Bytes of the page at offset off: whole pages inside the protected part,
// the partial pages at both ends as far as RAM goes.
uint32_t page_len(uint32_t off) {
    // If cpu_ram starts 16 bytes past a page boundary, the first protected page is at offset 4080,
    // and offset 0 therefore stands for a head of 4080 bytes.
    uint32_t lo = (uint32_t)(prot_lo - cpu_ram), hi = (uint32_t)(prot_hi - cpu_ram);
    if (off < lo) return lo - off;
    if (off >= hi) return CPU_RAM_SIZE - off;
    return (uint32_t)PAGE;
}

uint64_t page_hash(uint32_t off) {
    uint64_t h = 0xCBF29CE484222325ull;
    uint32_t end = off + page_len(off), i = off;
    for (; i + 8 <= end; i += 8) {
        uint64_t w;
        // Copied instead of read through a pointer, because an offset into cpu_ram need not be
        // aligned for 64-bit access.
        memcpy(&w, cpu_ram + i, 8);
        h = mix(h, w);
    }
    for (; i < end; i++) h = mix(h, cpu_ram[i]);
    return h;
}

// Offset 0x1000 becomes ram[80001000], the same form that inject() accepts as a field name.
std::string page_name(uint32_t off) {
    char n[32];
    snprintf(n, sizeof n, "ram[%08X]", 0x80000000u + off);
    return n;
}

// ---- the child's side ----
struct Child {
    // One hash per slice end, index 0 being the first. The slice numbers below use the same index,
    // and -1 turns them off.
    std::vector<uint64_t> chain;
    uint64_t h = 0;
    int64_t inject_slice = -1;
    std::string inject_field;
    int64_t dump_slice = -1;
    std::string out_path;
    bool done = false;
} child;

// One name and one hexadecimal value per line. Names contain no blanks, which parse_dump relies on
// when it splits at white space.
void write_dump() {
    FILE *f = fopen(child.out_path.c_str(), "w");
    if (!f) return;
    for (const Field &fl : fields) fprintf(f, "%s %llx\n", fl.name.c_str(), (unsigned long long)field_get(fl));
    std::vector<uint32_t> pages;
    slice_pages(pages);
    for (uint32_t off : pages) fprintf(f, "%s %llx\n", page_name(off).c_str(), (unsigned long long)page_hash(off));
    fclose(f);
}

void inject() {
    const std::string &n = child.inject_field;
    if (n.rfind("ram[", 0) == 0) {
        uint32_t a = (uint32_t)strtoul(n.c_str() + 4, nullptr, 16);
        // The mask turns an address such as 0x80001000 into offset 0x1000.
        cpu_ram[a & 0x00FFFFFF] ^= 1;   // through the protection: marks the page
        return;
    }
    for (const Field &f : fields)
        if (f.name == n) field_flip(f);
}

// One slice end (or the end of the run): the state into the chain.
void record_slice() {
    uint64_t k = child.chain.size();
    // Injected ahead of both the dump and the hash, so the fault shows in the comparing run and
    // again in the run that prints the fields.
    if ((int64_t)k == child.inject_slice) inject();
    if ((int64_t)k == child.dump_slice) {
        write_dump();
        child.done = true;
        // Skips the exit handlers, so child_at_exit cannot write hashes over the dump.
        _exit(0);
    }
    // Starts from the previous hash, so a difference carries on into the later entries and the
    // first unequal one marks the slice where it arose.
    uint64_t h = child.h;
    for (const Field &f : fields) h = mix(h, field_get(f));
    std::vector<uint32_t> pages;
    slice_pages(pages);
    for (uint32_t off : pages) h = mix(mix(h, off), page_hash(off));
    // Only after the pages are hashed, since this empties the list they come from.
    rearm_pages();
    child.h = h;
    child.chain.push_back(h);
}

// The end of the run counts as one more slice end, so state changed after the last tick is
// compared too. This call can itself be the one that dumps. If the wanted slice was never reached,
// the output file stays empty, and lockstep_run takes that as an early end.
void child_at_exit() {
    if (child.done) return;
    child.done = true;
    record_slice();
    if (child.dump_slice >= 0) return;   // not reached: no dump file
    FILE *f = fopen(child.out_path.c_str(), "wb");
    if (!f) return;
    fwrite(child.chain.data(), 8, child.chain.size(), f);
    fclose(f);
}

struct ChildRun {
    int status = -1;
    std::string err;
    std::string out;
};

ChildRun run_child(const char *program, LsProducer p, const LsOptions &opt, bool faulty, int64_t dump_slice) {
    ChildRun r;
    char errt[] = "/tmp/qp7_ls_errXXXXXX";
    char outt[] = "/tmp/qp7_ls_outXXXXXX";
    int errfd = mkstemp(errt), outfd = mkstemp(outt);
    if (errfd < 0 || outfd < 0) return r;
    close(outfd);
    // Text still buffered at the fork would be copied into the child and printed a second time by
    // its exit().
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(errfd, 2);
        build_fields();
        // These early exits come before the exit handler is registered, so no hashes are written
        // and lockstep_run leaves ok false. The status tells a failed load, 99, from a missing
        // translation, 98.
        if (!kit_load(program, opt.params)) _exit(99);
        std::string xname = opt.xlat_program.empty() ? std::string("kit_") + program : opt.xlat_program;
        if (p == LS_XLAT && !xlat_select(xname.c_str())) _exit(98);
        if (p == LS_INTERP) xlat_select(nullptr);
        cpu_instruction_limit = opt.limit;
        child.out_path = outt;
        child.dump_slice = dump_slice;
        if (faulty) {
            child.inject_slice = opt.inject_slice;
            child.inject_field = opt.inject_field;
        }
        child.chain.reserve(1 << 16);
        // After loading, so that the program image does not count as written, and late in the
        // setup, so that the first slice lists just what the program writes.
        protect_ram();
        host_tick_hook = record_slice;
        atexit(child_at_exit);
        cpu_dispatch(0xBFC00000, 0xBFC00000);
        // Reached if the dispatcher returns; exit(), unlike _exit(), runs child_at_exit and so
        // saves the hashes.
        exit(0);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::ifstream ein(errt);
    r.err.assign((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    std::ifstream oin(outt, std::ios::binary);
    r.out.assign((std::istreambuf_iterator<char>(oin)), std::istreambuf_iterator<char>());
    close(errfd);
    unlink(errt);
    unlink(outt);
    return r;
}

std::vector<std::pair<std::string, std::string>> parse_dump(const std::string &text) {
    std::vector<std::pair<std::string, std::string>> v;
    std::istringstream in(text);
    std::string n, val;
    while (in >> n >> val) v.push_back({n, val});
    return v;
}

const char *producer_name(LsProducer p) { return p == LS_INTERP ? "interpreter" : "translated"; }

}  // namespace

// An injected fault goes into run B alone, so run A stays the reference. The result's ok means
// that both runs gave usable hash lists, not that they agree.
LsResult lockstep_run(const char *program, LsProducer a, LsProducer b, const LsOptions &opt) {
    LsResult res;
    ChildRun ra = run_child(program, a, opt, false, -1);
    ChildRun rb = run_child(program, b, opt, true, -1);
    res.status_a = ra.status;
    res.status_b = rb.status;
    res.err_a = ra.err;
    res.err_b = rb.err;
    // An empty list, or one that is no whole number of 8-byte hashes, cannot be compared.
    if (ra.out.empty() || rb.out.empty() || ra.out.size() % 8 || rb.out.size() % 8) return res;
    res.ok = true;
    size_t na = ra.out.size() / 8, nb = rb.out.size() / 8;
    const uint64_t *ha = (const uint64_t *)ra.out.data(), *hb = (const uint64_t *)rb.out.data();
    size_t k = 0;
    while (k < na && k < nb && ha[k] == hb[k]) k++;
    res.slices = k;
    // Lists of unequal length differ even if the shorter one matches throughout: with 10 and 12
    // entries, k stops at 10 and that is the first difference.
    if (k == na && k == nb) return res;
    res.diverged = true;
    res.first_slice = k;
    // Both runs again, to that slice end, and every field printed.
    ChildRun da = run_child(program, a, opt, false, (int64_t)k);
    ChildRun db = run_child(program, b, opt, true, (int64_t)k);
    auto fa = parse_dump(da.out), fb = parse_dump(db.out);
    std::ostringstream rep;
    rep << "lockstep " << program << ": first difference at slice end " << k << " (" << producer_name(a) << " "
        << na << " slice ends, " << producer_name(b) << " " << nb << ")\n";
    if (fa.empty() || fb.empty()) {
        rep << "  one run ended before that slice end\n";
        res.fields.push_back(fa.empty() ? "end of run A" : "end of run B");
    }
    // Every name of either side, in order; missing ones shown as "-".
    std::vector<std::string> names;
    for (auto &p : fa) names.push_back(p.first);
    // A RAM page written in just one run is in one dump only; its name is added at the end and the
    // other side shows a dash, which counts as a difference.
    for (auto &p : fb) {
        bool have = false;
        for (auto &n : names) have |= n == p.first;
        if (!have) names.push_back(p.first);
    }
    auto find = [](const std::vector<std::pair<std::string, std::string>> &v, const std::string &n) {
        for (auto &p : v)
            if (p.first == n) return p.second;
        return std::string("-");
    };
    char line[160];
    snprintf(line, sizeof line, "  %-16s %18s %18s\n", "field", producer_name(a), producer_name(b));
    rep << line;
    for (const std::string &n : names) {
        std::string va = find(fa, n), vb = find(fb, n);
        bool diff = va != vb;
        // With one dump empty, each name would differ, so the list keeps just the entry that tells
        // which run ended.
        if (diff && !fa.empty() && !fb.empty()) res.fields.push_back(n);
        snprintf(line, sizeof line, "%c %-16s %18s %18s\n", diff ? '*' : ' ', n.c_str(), va.c_str(), vb.c_str());
        rep << line;
    }
    res.report = rep.str();
    return res;
}

std::string lockstep_without_sanitizer_notes(const std::string &err) {
    std::string out;
    for (size_t p = 0; p < err.size();) {
        size_t e = err.find('\n', p);
        if (e == std::string::npos) e = err.size();
        std::string line = err.substr(p, e - p);
        p = e + 1;
        if (line.rfind("==", 0) == 0 || line == "False positive error reports may follow" ||
            line.rfind("For details see https://github.com/google/sanitizers", 0) == 0)
            continue;
        // Each kept line gets a newline, also a last one that had none, so texts differing only in
        // that compare equal.
        out += line + "\n";
    }
    return out;
}
