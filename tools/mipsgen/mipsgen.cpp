// mipsgen: writes a random MIPS program (GNU assembler source for the test
// kit's payload: crt0.S calls its main) whose routines are long and full of
// the constructs a translator must keep straight wherever it cuts a routine
// in pieces: forward and backward branches, likely branches, branches that
// link, jumps, jump tables, calls through JAL and JALR, runs of loads and
// stores off one base register, and delay slots holding every kind of
// instruction. Every loop is bounded, so the program always ends.
//
//   mipsgen --seed N --out FILE.S [--long N] [--size MIN,MAX] [--leaves N]
//           [--leaf-size MIN,MAX] [--total N]
//
// --long       routines with loops and calls (default 2), each of MIN to MAX
//              instructions (--size, default 500,800; at most 20,000)
// --leaves     routines without loops or calls (default 6), of --leaf-size
//              instructions (default 4,60); they end with a return, a jump
//              to a later leaf, or by running into the next one
// --total      instead of --long: routines with loops and calls of sizes
//              spread between MIN and MAX (more small than large, as a
//              compiled program's are) until the program has N instructions
//
// The same seed and options always give the same program. main calls every
// long routine once and leaves a checksum of the registers in the mailbox.
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t rng_state;

uint32_t rnd() {
    // splitmix64: the same sequence on every host.
    uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (uint32_t)((z ^ (z >> 31)) >> 32);
}
uint32_t below(uint32_t n) { return n ? (uint32_t)(((uint64_t)rnd() * n) >> 32) : 0; }
uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
bool chance(uint32_t percent) { return below(100) < percent; }

FILE *out;
int emitted;   // instructions of the routine being written

void ins(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("    ", out);
    vfprintf(out, fmt, ap);
    fputc('\n', out);
    va_end(ap);
    emitted++;
}
void label(const std::string &l) { fprintf(out, "%s:\n", l.c_str()); }

// Registers: $26-$28 count the loops (one per nesting level), $29 is the
// stack, $30 the data buffer's base (0x80100000, 4 KiB), $31 the return
// address; code writes only $1-$25 (scratch and state alike).
constexpr int BUF = 0x1000;
int reserved = -1;   // a leaf's switch counter while its cases run
int dst() {
    for (;;) {
        int r = (int)range(1, 25);
        if (r != reserved) return r;
    }
}
int src() {
    uint32_t k = below(32);
    return k == 31 ? 0 : (int)k;   // reads anything but the return address
}
// A scratch register other than the ones given (for addresses and indexes).
int scratch(int a = -1, int b = -1) {
    for (;;) {
        int r = dst();
        if (r != a && r != b) return r;
    }
}

// One instruction that changes only registers $1-$25, HI and LO.
void alu() {
    static const char *const rrr[] = {"addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "sllv", "srlv", "srav", "mul"};
    static const char *const rri[] = {"addiu", "slti", "sltiu"};
    static const char *const rru[] = {"andi", "ori", "xori"};
    static const char *const sh[] = {"sll", "srl", "sra"};
    switch (below(10)) {
    case 0: case 1: case 2:
        ins("%s $%d, $%d, $%d", rrr[below(12)], dst(), src(), src());
        break;
    case 3: case 4:
        ins("%s $%d, $%d, %d", rri[below(3)], dst(), src(), (int)range(0, 0xFFFF) - 0x8000);
        break;
    case 5:
        ins("%s $%d, $%d, 0x%X", rru[below(3)], dst(), src(), range(0, 0xFFFF));
        break;
    case 6:
        ins("%s $%d, $%d, %u", sh[below(3)], dst(), src(), range(0, 31));
        break;
    case 7:
        ins("lui $%d, 0x%X", dst(), range(0, 0xFFFF));
        break;
    case 8:
        switch (below(6)) {
        case 0: ins("mult $%d, $%d", src(), src()); break;
        case 1: ins("multu $%d, $%d", src(), src()); break;
        case 2: ins("mad $%d, $%d", src(), src()); break;
        case 3: ins("mthi $%d", src()); break;
        case 4: ins("mtlo $%d", src()); break;
        default: ins("nop"); break;
        }
        break;
    default:
        ins("%s $%d", chance(50) ? "mfhi" : "mflo", dst());
        break;
    }
}

const char *const loads[] = {"lw", "lh", "lhu", "lb", "lbu"};
const char *const stores[] = {"sw", "sh", "sb"};
unsigned access_align(const char *op) { return op[1] == 'w' ? 4 : op[1] == 'h' ? 2 : 1; }

bool compiled_mix;   // --total: weights of a compiled program

// Frame of the routine being written: bytes below $31's slot that code may
// use (0 when the routine has no frame).
int frame_room;

// One load or store off base (the buffer, the frame, or a scratch register
// set to a place in the buffer, the span from `lo` up `room` bytes).
void access(int base, int lo, int room, int avoid = -1) {
    bool st = chance(50);
    const char *op = st ? stores[below(3)] : loads[below(5)];
    unsigned al = access_align(op);
    int off = lo + (int)(below((uint32_t)(room / (int)al)) * al);
    if (st) ins("%s $%d, %d($%d)", op, src(), off, base);
    else {
        int d = dst();
        while (d == avoid) d = dst();
        ins("%s $%d, %d($%d)", op, d, off, base);
    }
}

// A run of accesses off one base register that it never changes (a frame's
// saves, a structure's fields), with a few instructions between them.
void mem_run() {
    int n = compiled_mix ? (int)range(2, 4) : (int)range(2, 8);
    int base = 30, lo = 0, room = BUF;
    uint32_t k = below(3);
    if (k == 1 && frame_room >= 16) base = 29, room = frame_room;
    else if (k == 2) {
        base = scratch();
        int at = (int)below(BUF / 2) & ~7;
        ins("addiu $%d, $30, %d", base, at);
        lo = -(at < 256 ? at : 256);
        room = 512 + (at < 256 ? at : 256);
        if (at + room + lo > BUF) room = BUF - at - lo;
    }
    for (int i = 0; i < n; i++) {
        access(base, lo, room, base);
        if (chance(25)) {
            // An instruction that keeps the base.
            int d = dst();
            while (d == base) d = dst();
            ins("addu $%d, $%d, $%d", d, src(), src());
        }
    }
}

// A delay slot: any instruction that does not transfer control.
void slot() {
    switch (below(8)) {
    case 0: ins("nop"); break;
    case 1: access(30, 0, BUF); break;
    case 2:
        if (frame_room >= 16) access(29, 0, frame_room);
        else alu();
        break;
    case 3: {
        int d = scratch();
        ins("ori $%d, $%d, 1", d, src());
        break;
    }
    default: alu(); break;
    }
}

struct Routine {
    std::string name;
    bool leaf;
    int size;
};
std::vector<Routine> routines;
std::vector<int> leaves;   // indexes into routines
int cur;                   // routine being written
int seq;                   // label numbers
std::string jt_data;       // jump tables (.rodata)

std::string new_label() { return "L" + std::to_string(cur) + "_" + std::to_string(seq++); }

// A label some instructions ahead in the same region (never into a loop).
struct Pending {
    std::string l;
    int left;   // items to go
};

void region(int depth, int budget);

void forward_branch(std::vector<Pending> &pend, int reach) {
    std::string l = new_label();
    int far = chance(5) ? std::min(reach, 60) : 8;
    pend.push_back({l, (int)range(0, far)});
    uint32_t k = below(15);
    bool link_ok = frame_room >= 0;   // links write $31: only where the frame keeps it
    switch (k) {
    case 0: ins("beq $%d, $%d, %s", src(), src(), l.c_str()); break;
    case 1: ins("bne $%d, $%d, %s", src(), src(), l.c_str()); break;
    case 2: ins("blez $%d, %s", src(), l.c_str()); break;
    case 3: ins("bgtz $%d, %s", src(), l.c_str()); break;
    case 4: ins("bltz $%d, %s", src(), l.c_str()); break;
    case 5: ins("bgez $%d, %s", src(), l.c_str()); break;
    case 6: ins("beql $%d, $%d, %s", src(), src(), l.c_str()); break;
    case 7: ins("bnel $%d, $%d, %s", src(), src(), l.c_str()); break;
    case 8: ins("blezl $%d, %s", src(), l.c_str()); break;
    case 9: ins("bgtzl $%d, %s", src(), l.c_str()); break;
    case 10: ins("bltzl $%d, %s", src(), l.c_str()); break;
    case 11: ins("bgezl $%d, %s", src(), l.c_str()); break;
    case 12:
        if (link_ok) ins("bltzal $%d, %s", src(), l.c_str());
        else ins("bltz $%d, %s", src(), l.c_str());
        break;
    case 13:
        if (link_ok) ins("bgezall $%d, %s", src(), l.c_str());
        else ins("bgezl $%d, %s", src(), l.c_str());
        break;
    default: ins("beq $%d, $%d, %s", src(), src(), l.c_str()); break;
    }
    slot();
}

// if-then-else as compiled code has it: a branch over the first arm, which
// ends with a jump over the second.
void if_else(int depth, int room) {
    std::string other = new_label(), end = new_label();
    ins("%s $%d, $%d, %s", chance(50) ? "beq" : "bne", src(), src(), other.c_str());
    slot();
    int big = room > 40 && chance(10) ? room / 3 : std::min(room / 3 + 1, 30);
    region(depth, (int)range(1, (uint32_t)big));
    if (chance(60)) ins("j %s", end.c_str());
    else ins("beq $0, $0, %s", end.c_str());
    slot();
    label(other);
    region(depth, (int)range(1, (uint32_t)big));
    label(end);
}

// A bounded loop: its counter ($26 + depth) set, a body, and one of the
// ways compiled code closes a loop (branch back, likely branch back, or an
// exit test with a jump back).
void loop(int depth, int budget) {
    int c = 26 + depth;
    int n = (int)range(1, 3);
    std::string top = new_label();
    ins("addiu $%d, $0, %d", c, n);
    label(top);
    region(depth + 1, budget);
    switch (below(4)) {
    case 0:
        ins("addiu $%d, $%d, -1", c, c);
        ins("bne $%d, $0, %s", c, top.c_str());
        slot();
        break;
    case 1:
        ins("addiu $%d, $%d, -1", c, c);
        ins("bgtzl $%d, %s", c, top.c_str());
        slot();
        break;
    case 2: {
        std::string exit = new_label();
        ins("addiu $%d, $%d, -1", c, c);
        ins("beq $%d, $0, %s", c, exit.c_str());
        slot();
        ins("j %s", top.c_str());
        slot();
        label(exit);
        break;
    }
    default:
        // Tested before the count goes down: one pass more.
        ins("bne $%d, $0, %s", c, top.c_str());
        ins("addiu $%d, $%d, -1", c, c);
        break;
    }
}

// A switch through a table of case addresses, run once for every case (the
// cases are found at run time, as a jump table's are): the index counts
// down in the loop counter of this depth, or in a leaf (which must keep the
// caller's counters) in a register its cases leave alone.
void jump_table(int depth) {
    int n = 1 << range(1, 3);
    std::string tab = "T" + std::to_string(cur) + "_" + std::to_string(seq++), end = new_label(), top = new_label();
    bool leaf = routines[cur].leaf;
    int c = leaf ? dst() : 26 + depth;
    ins("addiu $%d, $0, %d", c, n - 1);
    if (leaf) reserved = c;
    label(top);
    int t = scratch(), p = scratch(t);
    ins("andi $%d, $%d, %d", t, c, n - 1);
    ins("sll $%d, $%d, 2", t, t);
    ins("lui $%d, %%hi(%s)", p, tab.c_str());
    ins("addu $%d, $%d, $%d", p, p, t);
    ins("lw $%d, %%lo(%s)($%d)", t, tab.c_str(), p);
    ins("jr $%d", t);
    slot();
    jt_data += tab + ":\n";
    for (int i = 0; i < n; i++) {
        // Case labels are named K<routine>_<n> (the build lists them as
        // entry points, so that cases a run never took are translated too).
        std::string k = "K" + std::to_string(cur) + "_" + std::to_string(seq++);
        jt_data += "    .word " + k + "\n";
        label(k);
        region(depth + 8, (int)range(1, 12));   // no loops or switches inside a case
        if (i + 1 < n && chance(75)) {
            if (chance(50)) ins("j %s", end.c_str());
            else ins("beq $0, $0, %s", end.c_str());
            slot();
        }
    }
    label(end);
    ins("addiu $%d, $%d, -1", c, c);
    ins("bgez $%d, %s", c, top.c_str());
    slot();
    reserved = -1;
}

void call() {
    const Routine &f = routines[leaves[below((uint32_t)leaves.size())]];
    if (chance(70)) {
        ins("jal %s", f.name.c_str());
    } else {
        int t = scratch();
        ins("lui $%d, %%hi(%s)", t, f.name.c_str());
        ins("addiu $%d, $%d, %%lo(%s)", t, t, f.name.c_str());
        ins("jalr $%d", t);
    }
    slot();
}

void divide() {
    int d = scratch();
    ins("ori $%d, $%d, 1", d, src());
    ins("%s $0, $%d, $%d", chance(50) ? "div" : "divu", src(), d);
    ins("mflo $%d", dst());
    ins("mfhi $%d", dst());
}

// Items until the routine has emitted `budget` more instructions; depth:
// loop nesting (8 and above: inside a jump table's case, no loops).
void region(int depth, int budget) {
    int stop = emitted + budget;
    bool leaf = routines[cur].leaf;
    std::vector<Pending> pend;
    while (emitted < stop) {
        for (size_t i = 0; i < pend.size();) {
            if (pend[i].left-- <= 0) {
                label(pend[i].l);
                pend.erase(pend.begin() + (long)i);
            } else {
                i++;
            }
        }
        int room = stop - emitted;
        uint32_t k = below(100);
        // A compiled program's mix (--total): mostly register arithmetic,
        // about a third loads and stores, short runs of them.
        if (compiled_mix) {
            if (k < 48) k = 0;
            else if (k < 53) k = 38;
            else if (k < 63) k = 50;
            else k -= 5;   // branches, loops, switches, calls as below
        }
        if (k < 38) alu();
        else if (k < 50) mem_run();
        else if (k < 58) access(30, 0, BUF);
        else if (k < 70) forward_branch(pend, room);
        else if (k < 74 && room > 8) if_else(depth, room - 4);
        else if (k < 80 && depth < 3 && !leaf && room > 6) {
            int body = chance(20) ? (int)range(room / 4, room) : (int)range(2, 40);
            loop(depth, std::min(body, room - 4));
        } else if (k < 84 && depth < 3 && room > 12) jump_table(depth);
        else if (k < 91 && !leaf) call();
        else if (k < 93) divide();
        else alu();
    }
    for (const Pending &p : pend) label(p.l);
}

void routine(int i) {
    cur = i;
    emitted = 0;
    const Routine &r = routines[i];
    bool frame = !r.leaf || r.size >= 12;
    int fsize = 64 + 8 * (int)below(8);
    fprintf(out, "\n    .globl %s\n    .type %s, @function\n", r.name.c_str(), r.name.c_str());
    label(r.name);
    frame_room = -1;
    if (frame) {
        ins("addiu $29, $29, -%d", fsize);
        ins("sw $31, %d($29)", fsize - 4);
        frame_room = fsize - 8;
    }
    region(0, std::max(1, r.size - emitted - 4));
    // The end: a return, a jump to a later leaf, or (a leaf) running into
    // the next routine, which is a later leaf.
    bool last_leaf = r.leaf && (i + 1 == (int)routines.size() || !routines[i + 1].leaf);
    uint32_t how = r.leaf && !last_leaf ? below(3) : 0;
    if (frame) ins("lw $31, %d($29)", fsize - 4);
    frame_room = -1;
    if (how == 1) {
        int later = (int)range((uint32_t)i + 1, (uint32_t)routines.size() - 1);
        while (!routines[later].leaf) later--;
        ins("j %s", routines[later].name.c_str());
        if (frame) ins("addiu $29, $29, %d", fsize);
        else slot();
    } else if (how == 2) {
        if (frame) ins("addiu $29, $29, %d", fsize);
        else alu();
    } else {
        ins("jr $31");
        if (frame) ins("addiu $29, $29, %d", fsize);
        else slot();
    }
}

bool parse_pair(const char *s, int *a, int *b) {
    return sscanf(s, "%d,%d", a, b) == 2 && *a >= 1 && *b >= *a && *b <= 20000;
}

int usage() {
    fprintf(stderr, "usage: mipsgen --seed N --out FILE.S [--long N] [--size MIN,MAX] [--leaves N] [--leaf-size MIN,MAX]"
                    " [--total N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *path = nullptr;
    uint64_t seed = 0;
    bool have_seed = false;
    int longs = 2, size_lo = 500, size_hi = 800, nleaves = 6, leaf_lo = 4, leaf_hi = 60;
    long total = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char *v = argv[++i];
        char *end = nullptr;
        if (a == "--seed") seed = strtoull(v, &end, 0), have_seed = *end == 0;
        else if (a == "--out") path = v;
        else if (a == "--long") longs = atoi(v);
        else if (a == "--leaves") nleaves = atoi(v);
        else if (a == "--total") total = atol(v);
        else if (a == "--size") {
            if (!parse_pair(v, &size_lo, &size_hi)) return usage();
        } else if (a == "--leaf-size") {
            if (!parse_pair(v, &leaf_lo, &leaf_hi)) return usage();
        } else return usage();
    }
    if (!path || !have_seed || longs < 0 || nleaves < 1 || total < 0 || total > 4000000) return usage();
    rng_state = seed * 0x2545F4914F6CDD1Dull + 1;

    // The routines: long ones (or, with --total, as many as it takes), then
    // the leaves they call.
    if (total) {
        compiled_mix = true;
        long sum = 0;
        double llo = std::log((double)size_lo), lhi = std::log((double)size_hi);
        for (int i = 0; sum < total; i++) {
            bool leaf = chance(45);
            double u = below(1u << 20) / (double)(1u << 20);
            int sz = (int)std::exp(llo + (lhi - llo) * u * u);
            if (leaf) sz = std::min(sz, 200);
            routines.push_back({"F" + std::to_string(i), leaf, sz});
            sum += sz;
        }
        // The leaves last, in the order they were drawn.
        std::vector<Routine> ls, ns;
        for (const Routine &r : routines) (r.leaf ? ls : ns).push_back(r);
        routines = ns;
        routines.insert(routines.end(), ls.begin(), ls.end());
    } else {
        for (int i = 0; i < longs; i++) routines.push_back({"F" + std::to_string(i), false, (int)range(size_lo, size_hi)});
        for (int i = 0; i < nleaves; i++)
            routines.push_back({"F" + std::to_string(longs + i), true, (int)range(leaf_lo, leaf_hi)});
    }
    for (size_t i = 0; i < routines.size(); i++)
        if (routines[i].leaf) leaves.push_back((int)i);
    if (leaves.empty()) {
        routines.push_back({"F" + std::to_string(routines.size()), true, 4});
        leaves.push_back((int)routines.size() - 1);
    }

    out = fopen(path, "w");
    if (!out) {
        fprintf(stderr, "mipsgen: cannot write %s\n", path);
        return 1;
    }
    fprintf(out, "/* Generated by mipsgen --seed %llu: a random program with long routines. */\n"
                 "#include \"kit.h\"\n    .set noreorder\n    .set noat\n    .text\n", (unsigned long long)seed);
    // main: the registers from the seed, every routine with loops and calls
    // once, the state words into the mailbox.
    fprintf(out, "\n    .globl main\n");
    label("main");
    cur = -1;
    ins("addiu $29, $29, -32");
    ins("sw $31, 28($29)");
    ins("lui $30, 0x8010");
    for (int r = 1; r <= 25; r++) {
        ins("lui $%d, 0x%X", r, rnd() >> 16);
        ins("ori $%d, $%d, 0x%X", r, r, rnd() >> 16);
    }
    for (const Routine &r : routines)
        if (!r.leaf) {
            ins("jal %s", r.name.c_str());
            ins("nop");
        }
    ins("lui $8, %%hi(KIT_MAILBOX)");
    for (int r = 16; r <= 23; r++) ins("sw $%d, %d($8)", r, 8 + 4 * (r - 16));
    ins("lw $31, 28($29)");
    ins("jr $31");
    ins("addiu $29, $29, 32");
    for (size_t i = 0; i < routines.size(); i++) routine((int)i);
    fprintf(out, "\n    .section .rodata\n    .balign 4\n%s", jt_data.c_str());
    if (fclose(out) != 0) {
        fprintf(stderr, "mipsgen: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
