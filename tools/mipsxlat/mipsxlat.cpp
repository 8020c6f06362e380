// mipsxlat: translates the main processor's code ahead of time into C++
// routines and the dispatcher's three tables.
//
//   mipsxlat --name NAME --out FILE.cpp (--boot FILE [--main FILE] | --romset DIR)
//            [--main-offset N] [--entries FILE] [--run P1,P2,...]... [--limit N]
//            [--record FILE] [--parts N] [--piece N] [--autostart]
//
// --boot    boot ROM image (0xBFC00000 up, at most 4 MiB); --main the main
//           program as the boot code leaves it in RAM (0x80000000 up, at most
//           16 MiB); --main-offset takes it from that offset of the boot image
//           instead (the kit's layout).
// --romset  a folder whose extracted/ holds the game's ROM set: the boot
//           code runs headless until it first enters the main program's
//           range, and the RAM at that moment is the main image.
// --entries extra entry points recorded by interpreter runs ("ADDR START"
//           per line, hexadecimal address, start 1 or 0; blank lines allowed,
//           any other line is refused with its number).
// --run     runs the image in the interpreter first (parameter words at
//           0x80E00000, up to --limit instructions) and takes the entry
//           points its computed jumps found; may be given several times.
// --record  writes the entry points used to FILE.
// --parts   spreads the routines over N files: FILE.cpp (with the tables),
//           FILE_1.cpp ... FILE_<N-1>.cpp.
// --piece   the most instructions one generated function holds (default
//           500, at least 4): longer routines are written in pieces.
// --autostart  the program is selected at start-up (the game's own build).
// With --romset, --limit is the length of the recording run (instructions).
//
// Routines and their split come from the interpreter's own recursive
// descent, so both producers own the same addresses in the same routines.
// Each routine (or each piece of a long one) is a function: a switch on
// the start address, one label per owned address, local transfers as
// gotos, calls of the instruction definitions the interpreter runs. The
// program records the checksums of the image it was made from (the program
// ROM and the main program's code), which a run compares before using it.
// Input files are read only up to what the machine can hold: a larger one
// is refused.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_interp.h"
#include "core/cpu_isa.h"
#include "core/cpu_state.h"
#include "app/startup.h"
#include "core/vid_timing.h"
#include "translated/xlat.h"
#include "gamedata/game_desc.h"

namespace {

struct Entry {
    uint32_t address;
    int start;
};

// Reads a whole file of at most limit bytes (what the machine can hold);
// false with one line saying why otherwise. It stops reading as soon as
// the limit is passed, so a device or a pipe without end is refused too.
bool read_file(const char *path, size_t limit, std::vector<uint8_t> &d, const char *what) {
    d.clear();
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "mipsxlat: cannot read %s: %s\n", path, strerror(errno));
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (d.size() + n > limit) {
            fprintf(stderr, "mipsxlat: %s is larger than %s (%zu bytes): refused\n", path, what, limit);
            fclose(f);
            return false;
        }
        d.insert(d.end(), buf, buf + n);
    }
    bool err = ferror(f);
    int e = errno;
    fclose(f);
    if (err) {
        fprintf(stderr, "mipsxlat: cannot read %s: %s\n", path, strerror(e));
        return false;
    }
    return true;
}

std::vector<uint8_t> boot_img, main_img;
std::vector<uint32_t> params;

// Machine at power-on with the images in place (as the kit's loader does).
void load_machine() {
    memset(board_boot_rom, 0, game_desc.boot_rom_size);
    if (!boot_img.empty()) memcpy(board_boot_rom, boot_img.data(), boot_img.size());
    memset(cpu_ram, 0, CPU_RAM_SIZE);
    if (!main_img.empty()) memcpy(cpu_ram, main_img.data(), main_img.size());
    for (size_t i = 0; i < params.size(); i++) {
        uint32_t w = be32(params[i]);
        memcpy(cpu_ram + 0xE00000 + 4 * i, &w, 4);
    }
    cpu_state_power_on();
    cpu_cop0_set32(COP0_CONFIG, 0x0002E270);
    cpu_cycles_left = cpu_slice_budget = 1000;
    cpu_pc = 0xBFC00000;
    vid_timing_reset();
}

std::string child_out;
void child_write_entries() {
    FILE *f = fopen(child_out.c_str(), "w");
    if (!f) return;
    for (uint32_t i = 0; i < cpu_interp_entry_count(); i++) {
        int s;
        uint32_t a = cpu_interp_entry(i, &s);
        fprintf(f, "%08X %d\n", a, s);
    }
    fclose(f);
}

// Entry points already in the list (first occurrence kept, in order).
std::unordered_set<uint32_t> entry_seen;

// "ADDR START" per line (hexadecimal address, start 0 or 1); blank lines
// are allowed. A line that is not such a pair stops the reading with its
// line number: a damaged file is not used in part.
bool parse_entries(const char *path, std::vector<Entry> &out, bool quiet = false) {
    FILE *f = fopen(path, "r");
    if (!f) {
        if (!quiet) fprintf(stderr, "mipsxlat: cannot read %s: %s\n", path, strerror(errno));
        return false;
    }
    char line[128];
    unsigned long number = 0;
    bool ok = true;
    for (;;) {
        // One line, at most 127 characters; a NUL byte makes it no entry line.
        size_t len = 0;
        int c;
        bool nul = false;
        while ((c = getc(f)) != EOF && c != '\n' && len < sizeof line - 1) {
            nul |= c == 0;
            line[len++] = (char)c;
        }
        if (c == EOF && len == 0) break;
        line[len] = 0;
        number++;
        if (c != EOF && c != '\n') {
            fprintf(stderr, "mipsxlat: %s:%lu: line too long for an entry point (\"ADDR START\")\n", path, number);
            ok = false;
            break;
        }
        if (nul) line[0] = '?';
        char *p = line;
        while (*p == ' ' || *p == '\t') p++;
        if (*p == '\n' || *p == '\r' || !*p) continue;
        char *end;
        errno = 0;
        unsigned long a = strtoul(p, &end, 16);
        bool good = end != p && end - p <= 8 && errno == 0 && (*end == ' ' || *end == '\t') && isxdigit((unsigned char)*p);
        long st = -1;
        if (good) {
            p = end;
            st = strtol(p, &end, 10);
            while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
            good = end != p && *end == 0 && (st == 0 || st == 1);
        }
        if (!good) {
            fprintf(stderr, "mipsxlat: %s:%lu: not an entry point line (\"ADDR START\": hexadecimal address, 0 or 1)\n",
                    path, number);
            ok = false;
            break;
        }
        if (entry_seen.insert((uint32_t)a).second) out.push_back({(uint32_t)a, (int)st});
    }
    if (ok && ferror(f)) {
        fprintf(stderr, "mipsxlat: cannot read %s: %s\n", path, strerror(errno));
        ok = false;
    }
    fclose(f);
    return ok;
}

// Runs the image in the interpreter in a child process (runs end by exit)
// and adds the entry points it found.
bool record_run(uint64_t limit, std::vector<Entry> &out) {
    char tmp[] = "/tmp/mipsxlat_entriesXXXXXX";
    int fd = mkstemp(tmp);
    if (fd < 0) return false;
    close(fd);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        child_out = tmp;
        load_machine();
        cpu_instruction_limit = limit;
        atexit(child_write_entries);
        cpu_dispatch(0xBFC00000, 0xBFC00000);
        exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    bool ok = parse_entries(tmp, out);
    unlink(tmp);
    return ok && WIFEXITED(st);
}

// ---- the images from a ROM set: the game's own start-up, headless ----
std::string capture_image, capture_entries;

// What the start-up run saw, written by the child at its exit: the
// instructions it ran, where it stopped, the checksum of the program ROM as
// loaded, then the two code images (a size of 0 for a range never opened).
struct CaptureHead {
    uint64_t instructions;
    uint32_t pc;
    uint32_t rom_crc;
};

void capture_at_exit() {
    FILE *f = fopen(capture_image.c_str(), "wb");
    if (!f) return;
    CaptureHead h{cpu_instructions, cpu_pc, xlat_checksum(board_boot_rom, game_desc.boot_rom_size)};
    fwrite(&h, sizeof h, 1, f);
    for (uint32_t first : {CPU_BOOT_FIRST, CPU_MAIN_FIRST}) {
        uint32_t size = 0;
        const uint8_t *p = cpu_interp_code_image(first, &size);
        if (!p) size = 0;
        fwrite(&size, 4, 1, f);
        if (size) fwrite(p, 1, size, f);
    }
    fclose(f);
    child_out = capture_entries;
    child_write_entries();
}

uint32_t rom_crc;   // checksum of the program ROM the code came from

// The start-up run's failure: what it ran, where it stopped, and the last
// lines it printed (its trap line first when it had one).
void report_failed_start(const std::string &folder, const CaptureHead *h, int st, const std::string &log) {
    std::string how = WIFEXITED(st) ? "exit status " + std::to_string(WEXITSTATUS(st))
                      : WIFSIGNALED(st) ? "killed by signal " + std::to_string(WTERMSIG(st))
                                        : "ended";
    if (h)
        fprintf(stderr,
                "mipsxlat: the game's start-up from %s did not reach the main program: it ran %llu instructions "
                "and stopped at %08X (%s)\n",
                folder.c_str(), (unsigned long long)h->instructions, h->pc, how.c_str());
    else
        fprintf(stderr, "mipsxlat: the game's start-up from %s did not reach the main program (%s)\n", folder.c_str(),
                how.c_str());
    std::vector<std::string> lines;
    for (size_t p = 0; p < log.size();) {
        size_t e = log.find('\n', p);
        if (e == std::string::npos) e = log.size();
        if (e > p) lines.push_back(log.substr(p, e - p));
        p = e + 1;
    }
    size_t from = lines.size() > 8 ? lines.size() - 8 : 0;
    for (size_t i = 0; i < from; i++)
        if (lines[i].rfind("[TRAP]", 0) == 0) {
            fprintf(stderr, "mipsxlat:   %s\n", lines[i].c_str());
            break;
        }
    for (size_t i = from; i < lines.size(); i++) fprintf(stderr, "mipsxlat:   %s\n", lines[i].c_str());
}

// Runs "qp7 reset <limit>" in the folder that holds extracted/, in a child;
// the code images are the ones the interpreter decoded (the main program as
// the boot code left it in RAM at its first dispatch there), and the entry
// points its computed jumps found are added.
bool images_from_romset(const char *dir, uint64_t limit, std::vector<Entry> &entries) {
    std::string folder = dir;
    std::string sub = folder + "/extracted";
    if (access(sub.c_str(), R_OK) != 0) {
        size_t n = folder.find_last_of('/');
        std::string base = n == std::string::npos ? folder : folder.substr(n + 1);
        if (base == "extracted") folder = n == std::string::npos ? "." : folder.substr(0, n);
        else {
            fprintf(stderr, "mipsxlat: %s holds no extracted/ folder\n", dir);
            return false;
        }
    }
    char ti[] = "/tmp/mipsxlat_imgXXXXXX";
    char te[] = "/tmp/mipsxlat_entXXXXXX";
    char tl[] = "/tmp/mipsxlat_logXXXXXX";
    int fi = mkstemp(ti), fe = mkstemp(te), fl = mkstemp(tl);
    if (fi < 0 || fe < 0 || fl < 0) {
        fprintf(stderr, "mipsxlat: cannot make a file in /tmp: %s\n", strerror(errno));
        return false;
    }
    close(fi);
    close(fe);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        dup2(fl, 2);
        // The start-up run records nothing of its own.
        unsetenv("QP7_XLAT_RECORD");
        capture_image = ti;
        capture_entries = te;
        atexit(capture_at_exit);
        std::string lim = std::to_string(limit);
        char *args[] = {(char *)"qp7", (char *)"reset", (char *)lim.c_str(), nullptr};
        exit(qp7_main(3, args));
    }
    close(fl);
    int st = 0;
    waitpid(pid, &st, 0);
    std::vector<uint8_t> img;
    read_file(ti, sizeof(CaptureHead) + 8 + (size_t)CPU_RAM_SIZE + game_desc.boot_rom_size, img, "the code images");
    bool ok = parse_entries(te, entries, true);
    // The end of the run's log (for a failure's report).
    std::string log;
    if (FILE *lf = fopen(tl, "rb")) {
        if (fseek(lf, 0, SEEK_END) == 0) {
            long size = ftell(lf);
            fseek(lf, size > 65536 ? size - 65536 : 0, SEEK_SET);
        }
        static char buf[65536];
        size_t n = fread(buf, 1, sizeof buf, lf);
        log.assign(buf, n);
        fclose(lf);
    }
    unlink(ti);
    unlink(te);
    unlink(tl);
    CaptureHead h{};
    uint32_t bsize = 0, msize = 0;
    size_t at = sizeof h;
    bool have_head = img.size() >= at + 4;
    if (have_head) memcpy(&h, img.data(), sizeof h), memcpy(&bsize, img.data() + at, 4);
    if (have_head && img.size() >= at + 8 + (size_t)bsize) memcpy(&msize, img.data() + at + 4 + bsize, 4);
    if (!ok || !have_head || img.size() != at + 8 + (size_t)bsize + msize || !msize || !bsize) {
        report_failed_start(folder, have_head ? &h : nullptr, st, log);
        return false;
    }
    rom_crc = h.rom_crc;
    boot_img.assign(img.begin() + at + 4, img.begin() + at + 4 + bsize);
    main_img.assign(img.begin() + at + 8 + bsize, img.end());
    return true;
}

// ---- emission ----
FILE *out;
const char *lp = "L";   // label prefix of the function being written
uint32_t n_insn;
std::vector<uint32_t> addr;
std::vector<uint16_t> ridx;
std::vector<uint32_t> rfirst;

int index_of(uint32_t a) {
    int32_t lo = 0, hi = (int32_t)n_insn - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        if (addr[mid] > a) hi = mid - 1;
        else if (addr[mid] == a) return mid;
        else lo = mid + 1;
    }
    return -1;
}
int owner(uint32_t a) {
    int i = index_of(a);
    return i < 0 ? -1 : ridx[i];
}

uint32_t word_at(uint32_t a) {
    const uint8_t *p = a >= CPU_BOOT_FIRST ? board_boot_rom + (a - CPU_BOOT_FIRST) : cpu_ram + (a & 0x0FFFFFFF);
    uint32_t w;
    memcpy(&w, p, 4);
    return be32(w);
}

const char *op_name(CpuOp op) {
#define NAME(name, mn, fmt, cost, kind) #name,
    static const char *const names[] = {CPU_ISA_OPS(NAME)};
#undef NAME
    return names[op];
}

std::string ops(const CpuOperands &o) {
    char b[96];
    snprintf(b, sizeof b, "CpuOperands{%u, %u, %u, %u, %d}", o.rs, o.rt, o.rd, o.sa, o.imm);
    return b;
}

// ---- registers in locals ----
// Masks of the registers a routine keeps in locals: bits 1-31 the general
// registers, XL_HI and XL_LO the multiply unit's two.
using Mask = uint64_t;
constexpr Mask MASK_HI = 1ull << 32, MASK_LO = 1ull << 33;

std::string M(Mask m) {
    char b[32];
    snprintf(b, sizeof b, "0x%llXull", (unsigned long long)m);
    return b;
}

// General registers an instruction reads and writes (masks).
void reg_use(const CpuDecoded &d, Mask *rd_mask, Mask *wr_mask) {
    const CpuOpInfo &info = cpu_op_info[d.op];
    const char *f = info.format;
    Mask r = 0, w = 0, sb = 0;
    for (const char *c = f; *c; c++) {
        if (*c == 's' || *c == 'b') sb |= 1u << d.o.rs;
        if (*c == 't') r |= 1u << d.o.rt;
    }
    if (f[0] == 'd') w |= 1u << d.o.rd;
    static const CpuOp t_writers[] = {
        CPU_OP_ADDI, CPU_OP_ADDIU, CPU_OP_SLTI, CPU_OP_SLTIU, CPU_OP_ANDI, CPU_OP_ORI, CPU_OP_XORI,
        CPU_OP_LUI, CPU_OP_DADDI, CPU_OP_DADDIU, CPU_OP_MFC0, CPU_OP_DMFC0, CPU_OP_MFC1, CPU_OP_DMFC1,
        CPU_OP_CFC1, CPU_OP_LB, CPU_OP_LH, CPU_OP_LWL, CPU_OP_LW, CPU_OP_LBU, CPU_OP_LHU, CPU_OP_LWR,
        CPU_OP_LWU, CPU_OP_LDL, CPU_OP_LDR, CPU_OP_LD, CPU_OP_LL, CPU_OP_LLD, CPU_OP_SC, CPU_OP_SCD};
    bool t_result = false;
    for (CpuOp op : t_writers)
        if (d.op == op) w |= 1u << d.o.rt, t_result = true;
    // rt names the result of these; its old value is read only by the
    // partial loads, which merge into it, and by SC, which stores it.
    bool merges = d.op == CPU_OP_LWL || d.op == CPU_OP_LWR || d.op == CPU_OP_LDL || d.op == CPU_OP_LDR ||
                  d.op == CPU_OP_SC || d.op == CPU_OP_SCD;
    if (t_result && !merges) r &= ~(1ull << d.o.rt);
    r |= sb;
    if (info.kind == CPU_KIND_BA || info.kind == CPU_KIND_BAL || info.kind == CPU_KIND_JAL) w |= 1u << 31;
    switch (d.op) {
    case CPU_OP_MFHI: r |= MASK_HI; break;
    case CPU_OP_MFLO: r |= MASK_LO; break;
    case CPU_OP_MTHI: w |= MASK_HI; break;
    case CPU_OP_MTLO: w |= MASK_LO; break;
    case CPU_OP_MAD: case CPU_OP_MADU: r |= MASK_HI | MASK_LO; w |= MASK_HI | MASK_LO; break;
    case CPU_OP_MULT: case CPU_OP_MULTU: case CPU_OP_DIV: case CPU_OP_DIVU:
    case CPU_OP_DMULT: case CPU_OP_DMULTU: case CPU_OP_DDIV: case CPU_OP_DDIVU:
        w |= MASK_HI | MASK_LO;
        break;
    default: break;
    }
    *rd_mask |= r & ~1ull;
    *wr_mask |= w & ~1ull;
}

// Per instruction of the routine being written (index i - from):
// rb/wb what the instruction itself reads and writes, rs/ws its delay
// slot's (transfers), md the locals that may be newer than cpu_state on
// entry, live the locals read (or stored) before being written from there.
uint32_t r_from, r_to;
Mask x_cached;
std::vector<Mask> x_rb, x_wb, x_rs, x_ws, x_md, x_live, x_liveout;

bool slot_runs(uint32_t a) {
    if (index_of(a + 4) < 0) return false;
    return cpu_op_info[cpu_decode(a + 4, word_at(a + 4)).op].kind == CPU_KIND_P;
}

// Index of a in the function being written (its routine, or its piece of
// a split routine), or -1.
int local_index(int, uint32_t a) {
    int i = index_of(a);
    if (i < (int)r_from || i >= (int)r_to) return -1;
    return i - (int)r_from;
}

// ---- pieces ----
// A routine of more than piece_max instructions is written as pieces of
// about equal size, each its own pair of functions (H_ the usual entries,
// C_ every address), so that no function the compiler sees is larger than
// that: the compiler's time and memory grow much faster than a function's
// size. Control passes between the pieces of a routine by tail transfers
// with every local stored, keeping the routine's own rules (a backward
// branch polls, no jump hook); its table entry R_ routes an address to the
// piece that holds it through Q_.
uint32_t piece_max = 500;
std::vector<uint32_t> piece_of;        // per instruction: the first index of its piece
std::vector<uint8_t> routine_split;    // per routine

bool split(int r) { return routine_split[r] != 0; }
uint32_t piece_first_addr(uint32_t a) { return addr[piece_of[index_of(a)]]; }
uint32_t routine_last_addr(int r) {
    uint32_t i = (uint32_t)index_of(rfirst[r]);
    while (i + 1 < n_insn && ridx[i + 1] == r) i++;
    return addr[i];
}

// Entry points found at run time (jump-table cases, function pointers);
// x_jt holds the ones the routine being written owns.
std::vector<uint32_t> extra_entries;
std::vector<uint32_t> x_jt;

// A register jump that is no return (not through ra) goes straight to the
// routine's own run-time entry points (jump-table cases) when its target is
// one of them; those are local successors like a branch target.
bool jt_jump(const CpuDecoded &d) {
    return cpu_op_info[d.op].kind == CPU_KIND_JR && d.o.rs != 31 && !x_jt.empty();
}

// Whether a register jump to t could be a return: the shadow stack only
// ever holds the address 8 bytes past a JAL or JALR that ran, and the code
// image never changes, so a target whose word 8 bytes back is no call
// cannot match an entry. Outside the code ranges: assumed it could.
bool may_return_to(uint32_t t) {
    uint32_t c = t - 8;
    bool boot = c >= CPU_BOOT_FIRST && c <= CPU_BOOT_LAST, main = c >= CPU_MAIN_FIRST && c <= CPU_MAIN_LAST;
    if (!boot && !main) return true;
    CpuKind k = cpu_op_info[cpu_decode(c, word_at(c)).op].kind;
    return k == CPU_KIND_JAL || k == CPU_KIND_JALR;
}

// Local successors of instruction k (gotos inside the function); calls,
// returns and ERET leave through the runtime and have none.
void local_succ(int r, uint32_t k, std::vector<int> &s) {
    s.clear();
    uint32_t a = addr[r_from + k];
    CpuDecoded d = cpu_decode(a, word_at(a));
    CpuKind kind = cpu_op_info[d.op].kind;
    auto add = [&](uint32_t t) {
        int j = local_index(r, t);
        if (j >= 0) s.push_back(j);
    };
    switch (kind) {
    case CPU_KIND_P: add(a + 4); break;
    case CPU_KIND_B: case CPU_KIND_BA: case CPU_KIND_BL: case CPU_KIND_BAL:
        add((uint32_t)d.o.imm);
        add(a + 8);
        break;
    case CPU_KIND_J: add((uint32_t)d.o.imm); break;
    case CPU_KIND_JR:
        if (jt_jump(d))
            for (uint32_t t : x_jt)
                if (!may_return_to(t)) add(t);
        break;
    default: break;
    }
}

// The locals of the routine (every register it names: each local costs
// only where the runtime can see state, and there only when it may be
// newer or is needed after) and the two analyses over its local control
// flow. entries: the instructions the function being written is entered
// at (its switch's cases and the places calls come back to), when it is
// not entered everywhere; what cannot be reached from them (a delay slot
// no one enters on its own) adds nothing to what may be newer.
void analyse_regs(int r, uint32_t from, uint32_t to, const std::vector<uint8_t> *entries = nullptr) {
    r_from = from;
    r_to = to;
    uint32_t n = to - from;
    x_rb.assign(n, 0); x_wb.assign(n, 0); x_rs.assign(n, 0); x_ws.assign(n, 0);
    x_md.assign(n, 0); x_live.assign(n, 0); x_liveout.assign(n, 0);
    x_jt.clear();
    for (auto e = std::lower_bound(extra_entries.begin(), extra_entries.end(), addr[from]);
         e != extra_entries.end() && *e <= addr[to - 1]; ++e)
        if (local_index(r, *e) >= 0 && (x_jt.empty() || x_jt.back() != *e)) x_jt.push_back(*e);
    Mask cached = 0;
    for (uint32_t i = from; i < to; i++) {
        uint32_t a = addr[i], k = i - from;
        CpuDecoded d = cpu_decode(a, word_at(a));
        CpuKind kind = cpu_op_info[d.op].kind;
        reg_use(d, &x_rb[k], &x_wb[k]);
        if (cpu_op_has_delay_slot(d.op) && slot_runs(a)) reg_use(cpu_decode(a + 4, word_at(a + 4)), &x_rs[k], &x_ws[k]);
        // The shadow stack reads sp at calls and register jumps.
        if (kind == CPU_KIND_JAL || kind == CPU_KIND_JALR || kind == CPU_KIND_JR) x_rs[k] |= 1u << 29;
    }
    for (uint32_t k = 0; k < n; k++) cached |= x_rb[k] | x_wb[k] | x_rs[k] | x_ws[k];
    x_cached = cached & ~1ull;
    for (uint32_t k = 0; k < n; k++) {
        x_rb[k] &= x_cached; x_wb[k] &= x_cached; x_rs[k] &= x_cached; x_ws[k] &= x_cached;
    }
    std::vector<int> succ;
    std::vector<uint8_t> reach(n, 1);
    if (entries) {
        std::vector<int> work;
        for (uint32_t k = 0; k < n; k++) {
            reach[k] = (*entries)[k] || k == 0;
            if (reach[k]) work.push_back((int)k);
        }
        while (!work.empty()) {
            uint32_t k = (uint32_t)work.back();
            work.pop_back();
            local_succ(r, k, succ);
            // A call comes back to the instruction after its delay slot.
            CpuKind kind = cpu_op_info[cpu_decode(addr[from + k], word_at(addr[from + k])).op].kind;
            if (kind == CPU_KIND_JAL || kind == CPU_KIND_JALR) {
                int j = local_index(r, addr[from + k] + 8);
                if (j >= 0) succ.push_back(j);
            }
            for (int j : succ)
                if (!reach[j]) reach[j] = 1, work.push_back(j);
        }
    }
    // May be newer than cpu_state: forward, from the writes since the last
    // point where everything was stored (entries from the runtime: none).
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t k = 0; k < n; k++) {
            if (!reach[k]) continue;
            Mask o = x_md[k] | x_wb[k] | x_ws[k];
            local_succ(r, k, succ);
            for (int j : succ)
                if ((x_md[j] | o) != x_md[j]) x_md[j] |= o, changed = true;
        }
    }
    // Needed in the local: backward; a store to cpu_state needs the local
    // like a read does, so every instruction uses what may be newer.
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t k = n; k-- > 0;) {
            local_succ(r, k, succ);
            Mask lo = 0;
            for (int j : succ) lo |= x_live[j];
            Mask li = x_rb[k] | x_rs[k] | x_md[k] | (lo & ~x_wb[k]);
            if (lo != x_liveout[k] || li != x_live[k]) x_liveout[k] = lo, x_live[k] = li, changed = true;
        }
    }
}

// Cost of the instruction at a, a transfer's with its delay slot.
unsigned insn_cost(uint32_t a) {
    CpuDecoded d = cpu_decode(a, word_at(a));
    unsigned cost = cpu_op_info[d.op].cost;
    if (cpu_op_has_delay_slot(d.op) && index_of(a + 4) >= 0) cost += cpu_op_info[cpu_decode(a + 4, word_at(a + 4)).op].cost;
    return cost;
}

// Instructions that never reach the runtime (nothing in them can see the
// cycle counter).
bool never_leaves(CpuOp op) {
    switch (op) {
    case CPU_OP_RESERVED: case CPU_OP_NOP: case CPU_OP_TLB:
    case CPU_OP_SLL: case CPU_OP_SRL: case CPU_OP_SRA: case CPU_OP_SLLV: case CPU_OP_SRLV: case CPU_OP_SRAV:
    case CPU_OP_DSLLV: case CPU_OP_DSRLV: case CPU_OP_DSRAV: case CPU_OP_DSLL: case CPU_OP_DSRL: case CPU_OP_DSRA:
    case CPU_OP_DSLL32: case CPU_OP_DSRL32: case CPU_OP_DSRA32:
    case CPU_OP_ADD: case CPU_OP_ADDU: case CPU_OP_SUB: case CPU_OP_SUBU: case CPU_OP_AND: case CPU_OP_OR:
    case CPU_OP_XOR: case CPU_OP_NOR: case CPU_OP_SLT: case CPU_OP_SLTU: case CPU_OP_DADD: case CPU_OP_DADDU:
    case CPU_OP_DSUB: case CPU_OP_DSUBU: case CPU_OP_ADDI: case CPU_OP_ADDIU: case CPU_OP_DADDI: case CPU_OP_DADDIU:
    case CPU_OP_SLTI: case CPU_OP_SLTIU: case CPU_OP_ANDI: case CPU_OP_ORI: case CPU_OP_XORI: case CPU_OP_LUI:
    case CPU_OP_MFHI: case CPU_OP_MFLO: case CPU_OP_MTHI: case CPU_OP_MTLO: case CPU_OP_MULT: case CPU_OP_MULTU:
    case CPU_OP_MUL: case CPU_OP_MAD: case CPU_OP_MADU: case CPU_OP_DMULT: case CPU_OP_DMULTU:
    case CPU_OP_MFC0: case CPU_OP_DMFC0: case CPU_OP_MFC1: case CPU_OP_DMFC1: case CPU_OP_MTC1: case CPU_OP_DMTC1:
    case CPU_OP_CFC1: case CPU_OP_CTC1: case CPU_OP_MOV_S:
        return true;
    default: return false;
    }
}

// Costs of the function of the tables: a run of instructions that nothing
// enters in the middle (no goto or case names their labels) is charged at
// its first label in one subtraction, as long as only its last instruction
// can reach the runtime or transfer control.
std::vector<unsigned> x_charge;
std::vector<uint8_t> x_start;   // where a charged run begins

void plan_charges(int r, const std::vector<uint8_t> &hot) {
    uint32_t n = r_to - r_from;
    std::vector<uint8_t> ref(hot.begin(), hot.end());
    for (uint32_t k = 0; k < n; k++) {
        uint32_t a = addr[r_from + k];
        CpuDecoded d = cpu_decode(a, word_at(a));
        CpuKind kind = cpu_op_info[d.op].kind;
        auto mark = [&](uint32_t t) {
            int j = local_index(r, t);
            if (j >= 0) ref[j] = 1;
        };
        if (kind == CPU_KIND_P) {
            if (local_index(r, a + 4) != (int)k + 1) mark(a + 4);
        } else {
            if (kind != CPU_KIND_JR && kind != CPU_KIND_JALR && kind != CPU_KIND_ERET) mark((uint32_t)d.o.imm);
            mark(a + 8);
        }
    }
    x_charge.assign(n, 0);
    x_start.assign(n, 0);
    int start = -1;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t a = addr[r_from + k];
        CpuDecoded d = cpu_decode(a, word_at(a));
        if (start < 0 || ref[k]) start = (int)k, x_start[k] = 1;
        x_charge[start] += insn_cost(a);
        bool goes_on = cpu_op_info[d.op].kind == CPU_KIND_P && never_leaves(d.op) && local_index(r, a + 4) == (int)k + 1;
        if (!goes_on) start = -1;
    }
}

Mask live_at(int r, uint32_t a) {
    int j = local_index(r, a);
    return j < 0 ? 0 : x_live[j];
}

// ---- runs of memory accesses off a few base registers ----
// Straight-line code whose loads and stores use a few base registers that
// it does not change before their last access (a stack frame's saves and
// restores, a structure's fields, an unrolled copy from one buffer to
// another) is checked against the RAM window once per base register at its
// start: when every span lies inside it, a copy of the run without the
// per-access checks runs instead (it cannot reach the runtime, so it is
// charged in one subtraction); otherwise the ordinary code does.
// (A span's first byte masked, plus its length, stays below 16 MiB, so
// every access of the span masks to an address inside it, at the same
// distance from the first byte as in MIPS addresses: each access is the
// span's host address plus a constant.)
unsigned access_size(CpuOp op) {
    switch (op) {
    case CPU_OP_LB: case CPU_OP_LBU: case CPU_OP_SB: return 1;
    case CPU_OP_LH: case CPU_OP_LHU: case CPU_OP_SH: return 2;
    case CPU_OP_LW: case CPU_OP_LWU: case CPU_OP_SW: case CPU_OP_LWC1: case CPU_OP_SWC1: return 4;
    case CPU_OP_LD: case CPU_OP_SD: case CPU_OP_LDC1: case CPU_OP_SDC1: return 8;
    default: return 0;
    }
}

constexpr int RUN_BASES = 4;   // base registers one run may use

struct MemRun {
    uint32_t last;       // index (in the routine) of the run's last access
    int bases;
    int base[RUN_BASES];
    int32_t lo[RUN_BASES], hi[RUN_BASES];   // spans: [base + lo, base + hi)
    unsigned cost;
};

// Adds the access [b + lo, b + hi) to the run's spans: false when b would
// be one base register too many.
bool run_add_access(MemRun &run, int b, int32_t lo, int32_t hi) {
    for (int i = 0; i < run.bases; i++)
        if (run.base[i] == b) {
            run.lo[i] = std::min(run.lo[i], lo);
            run.hi[i] = std::max(run.hi[i], hi);
            return true;
        }
    if (run.bases == RUN_BASES) return false;
    run.base[run.bases] = b;
    run.lo[run.bases] = lo;
    run.hi[run.bases] = hi;
    run.bases++;
    return true;
}

// The run starting with the access at instruction k of the routine, if
// there is one worth having (two accesses or more).
bool mem_run_at(int r, uint32_t k, MemRun *run) {
    uint32_t n = r_to - r_from;
    int accesses = 0;
    Mask written = 0;
    MemRun best{}, cur{};
    for (uint32_t j = k; j < n; j++) {
        uint32_t a = addr[r_from + j];
        if (j > k && local_index(r, a) != (int)j) break;
        CpuDecoded d = cpu_decode(a, word_at(a));
        if (cpu_op_info[d.op].kind != CPU_KIND_P) break;
        unsigned size = access_size(d.op);
        if (j == k && !size) return false;
        if (!size && !never_leaves(d.op)) break;
        if (size) {
            // The base must hold at this access what it held at the run's
            // start, where the span is checked.
            int b = d.o.rs;
            if (b == 0 || ((written >> b) & 1)) break;
            if (!run_add_access(cur, b, d.o.imm, d.o.imm + (int32_t)size)) break;
            accesses++;
        }
        // What the ordinary code still charges from here: the first
        // instruction's cost only where a charged run begins with it.
        if (j > k || x_start[k]) cur.cost += insn_cost(a);
        Mask rd = 0, wr = 0;
        reg_use(d, &rd, &wr);
        written |= wr;
        if (size) {
            cur.last = j;
            if (accesses >= 2) best = cur;
        }
        // The next instruction must follow in the routine.
        if (local_index(r, a + 4) != (int)j + 1) break;
    }
    if (!best.last) return false;
    *run = best;
    return true;
}

void emit_continue(int r, uint32_t next, Mask dirty);
void emit_effect_ram(uint32_t a, const CpuDecoded &d);

// The span check at the start of a run and, once it passed, the host
// address of each span (xa<i>: the span's first MIPS address, xp<i>: its
// byte in cpu_ram).
void emit_run_check(const MemRun &run, uint32_t a0) {
    fprintf(out, "    {\n        XlEnv<XC, 0, 0> be{cyc, g, 0x%08Xu};\n", a0);
    for (int i = 0; i < run.bases; i++)
        fprintf(out, "        uint32_t xa%d = (uint32_t)be.r(%d) + (uint32_t)%d;\n", i, run.base[i], run.lo[i]);
    fprintf(out, "        if (__builtin_expect(");
    for (int i = 0; i < run.bases; i++)
        fprintf(out, "%sisa_in_window(xa%d, %uu)", i ? " & " : "", i, (unsigned)(run.hi[i] - run.lo[i]));
    fprintf(out, ", 1)) {\n");
    for (int i = 0; i < run.bases; i++)
        fprintf(out, "            uint8_t *xp%d = cpu_ram + (xa%d & 0x0FFFFFFFu);\n", i, i);
}

// Words a run loads and stores again unchanged (a copy): for each store of
// the run, the index of the load whose register it stores while that
// register still holds the loaded word, else -1. Such a load keeps the word
// as memory holds it (xw<index>) and the store writes it back as it is.
std::vector<int> kept_words(const MemRun &run, uint32_t k) {
    std::vector<int> from(run.last + 1 - k, -1);
    int holds[32];
    for (int &h : holds) h = -1;
    for (uint32_t j = k; j <= run.last; j++) {
        uint32_t a = addr[r_from + j];
        CpuDecoded d = cpu_decode(a, word_at(a));
        bool in_span = false;
        for (int i = 0; i < run.bases; i++) in_span |= access_size(d.op) && run.base[i] == d.o.rs;
        if (in_span && d.op == CPU_OP_SW && d.o.rt != 0) from[j - k] = holds[d.o.rt];
        Mask rd = 0, wr = 0;
        reg_use(d, &rd, &wr);
        for (int r = 0; r < 32; r++)
            if ((wr >> r) & 1) holds[r] = -1;
        if (in_span && d.op == CPU_OP_LW && d.o.rt != 0) holds[d.o.rt] = (int)j;
    }
    return from;
}

// One instruction of a checked run: an access through its span's host
// address, anything else as the checked code has it. kept: for a load, true
// when a store of the run writes its word back; for a store, the index of
// that load, else -1.
void emit_run_insn(const MemRun &run, uint32_t a, const CpuDecoded &d, uint32_t j, bool keep, int kept) {
    if (d.op == CPU_OP_NOP) return;
    int slot = -1;
    if (access_size(d.op))
        for (int i = 0; i < run.bases; i++)
            if (run.base[i] == d.o.rs) slot = i;
    if (slot < 0) {
        emit_effect_ram(a, d);
        return;
    }
    if (keep) {
        fprintf(out, "            uint32_t xw%u;\n", j);
        fprintf(out, "            { XlRamEnv<XC> e{{cyc, g, 0x%08Xu}, xp%d, xa%d}; isa_lw_keep(e, %s, xw%u); }\n", a,
                slot, slot, ops(d.o).c_str(), j);
    } else if (kept >= 0) {
        fprintf(out, "            { XlRamEnv<XC> e{{cyc, g, 0x%08Xu}, xp%d, xa%d}; isa_sw_kept(e, %s, xw%d); }\n", a,
                slot, slot, ops(d.o).c_str(), kept);
    } else {
        fprintf(out, "            { XlRamEnv<XC> e{{cyc, g, 0x%08Xu}, xp%d, xa%d}; isa_%s(e, %s); }\n", a, slot,
                slot, op_name(d.op), ops(d.o).c_str());
    }
}

void emit_effect_ram(uint32_t a, const CpuDecoded &d) {
    if (d.op == CPU_OP_NOP) return;
    fprintf(out, "            { XlEnv<XC, 0, 0, true> e{cyc, g, 0x%08Xu}; isa_%s(e, %s); }\n", a, op_name(d.op),
            ops(d.o).c_str());
}

// The checked copy of the run starting at instruction k, if any (runs do
// not overlap: an entry into the middle of one takes the ordinary code).
uint32_t x_run_end;

void emit_mem_run(int r, uint32_t k) {
    MemRun run;
    if (lp[0] == 'K' || k < x_run_end || !mem_run_at(r, k, &run)) return;
    x_run_end = run.last + 1;
    uint32_t a0 = addr[r_from + k], next = addr[r_from + run.last] + 4;
    emit_run_check(run, a0);
    if (run.cost) fprintf(out, "            cyc -= %u;\n", run.cost);
    const std::vector<int> kept = kept_words(run, k);
    std::vector<uint8_t> keep(run.last + 1 - k, 0);
    for (int from : kept)
        if (from >= 0) keep[(uint32_t)from - k] = 1;
    for (uint32_t j = k; j <= run.last; j++) {
        uint32_t a = addr[r_from + j];
        emit_run_insn(run, a, cpu_decode(a, word_at(a)), j, keep[j - k] != 0, kept[j - k]);
    }
    // Then on as the ordinary code goes on after its last access: to the
    // next label when this function has it, else by the tail transfer
    // that leaves the piece or the routine.
    emit_continue(r, next, x_md[run.last] | x_wb[run.last]);
    fprintf(out, "        }\n    }\n");
}

// One plain instruction's effects (cost charged by the caller); STORE the
// locals that may be newer than cpu_state when it reaches the runtime,
// LOAD the ones to pick up after.
void emit_effect(uint32_t a, const CpuDecoded &d, Mask load, Mask store) {
    if (d.op == CPU_OP_NOP) return;
    fprintf(out, "        { XlEnv<XC, %s, %s> e{cyc, g, 0x%08Xu}; isa_%s(e, %s); }\n", M(load).c_str(), M(store).c_str(), a,
            op_name(d.op), ops(d.o).c_str());
}

void emit_comment(uint32_t a) {
    char dis[96];
    cpu_disasm(a, word_at(a), dis, sizeof dis);
    fprintf(out, "    // %08X: %s\n", a, dis);
}

// The delay slot of the transfer at a: its effects only (charged with the
// transfer); a transfer in a delay slot does nothing.
void emit_slot(uint32_t a, Mask load, Mask store) {
    uint32_t s = a + 4;
    if (!slot_runs(a)) return;
    emit_effect(s, cpu_decode(s, word_at(s)), load, store);
}

// Control arriving at address next in sequence (after an instruction, or
// after a delay slot when a branch is not taken); dirty: the locals that
// may be newer than cpu_state there.
void emit_continue(int r, uint32_t next, Mask dirty) {
    int o = owner(next);
    if (local_index(r, next) >= 0) {
        fprintf(out, "        goto %s_%08X;\n", lp, next);
    } else if (o == r) {
        fprintf(out, "        cpu_cycles_left = cyc; XL_SAVE(%s);\n", M(dirty).c_str());
        fprintf(out, "        XL_TAIL(H_%08X(0x%08Xu));\n", piece_first_addr(next), next);
    } else if (o >= 0) {
        fprintf(out, "        cpu_cycles_left = cyc; XL_SAVE(%s);\n", M(dirty).c_str());
        fprintf(out, "        if (cpu_jump_hook_on && cpu_jump_hook(0x%08Xu, 0x%08Xu)) return;\n", next, next - 4);
        fprintf(out, "        XL_TAIL(R_%08X(0x%08Xu));\n", rfirst[o], next);
    } else {
        fprintf(out, "        cpu_cycles_left = cyc; XL_SAVE(%s); return;\n", M(dirty).c_str());
    }
}

// A taken branch or jump at a to a known target.
void emit_transfer(int r, uint32_t a, uint32_t target, Mask dirty) {
    uint32_t slot = a + 4;
    int o = owner(target);
    if (local_index(r, target) >= 0) {
        if (target <= a)
            fprintf(out, "        XL_POLL(0x%08Xu, %s, %s);\n", slot, M(dirty).c_str(), M(live_at(r, target)).c_str());
        fprintf(out, "        goto %s_%08X;\n", lp, target);
    } else if (o == r) {
        // Another piece of the routine: every local stored first (an
        // interrupt taken at the poll sees them and may change them).
        fprintf(out, "        cpu_cycles_left = cyc; cpu_pc = 0x%08Xu; XL_SAVE(%s);\n", slot, M(dirty).c_str());
        if (target <= a) fprintf(out, "        XL_POLL(0x%08Xu, 0, 0);\n        cpu_cycles_left = cyc;\n", slot);
        fprintf(out, "        XL_TAIL(H_%08X(0x%08Xu));\n", piece_first_addr(target), target);
    } else if (o >= 0) {
        fprintf(out, "        cpu_cycles_left = cyc; cpu_pc = 0x%08Xu; XL_SAVE(%s);\n", slot, M(dirty).c_str());
        fprintf(out, "        if (cpu_jump_hook_on && cpu_jump_hook(0x%08Xu, 0x%08Xu)) return;\n", target, a);
        fprintf(out, "        XL_TAIL(R_%08X(0x%08Xu));\n", rfirst[o], target);
    } else {
        fprintf(out, "        cpu_cycles_left = cyc; cpu_pc = 0x%08Xu; XL_SAVE(%s); xlat_no_insn(0x%08Xu, 0x%08Xu); return;\n",
                slot, M(dirty).c_str(), a, target);
    }
}

// After the native call of a JAL or JALR at a came back (every local was
// stored before the call).
void emit_call_back(int r, uint32_t a) {
    fprintf(out, "        if (cpu_call_returned_inline(ci)) return;\n");
    fprintf(out, "        cyc = cpu_cycles_left;\n");
    if (local_index(r, a + 8) >= 0)
        fprintf(out, "        if (__builtin_expect(cpu_return_target == 0x%08Xu, 1)) { XL_LOAD(%s); goto %s_%08X; }\n",
                a + 8, M(live_at(r, a + 8)).c_str(), lp, a + 8);
    fprintf(out, "        xt = cpu_return_target; xo = 0x%08Xu; xd = 1; goto xl_local;\n", a);
}

void emit_latch_jump(uint32_t a, const char *src) {
    fprintf(out, "        { uint64_t v = %s; cpu_state.jump_mode = (uint8_t)(v & 1); cpu_jump_mode_hook(0x%08Xu, (int)(v & 1)); "
                 "cpu_jump_target_set(v & ~1ull); }\n",
            src, a);
}

void emit_insn(int r, uint32_t a) {
    CpuDecoded d = cpu_decode(a, word_at(a));
    const CpuOpInfo &info = cpu_op_info[d.op];
    uint32_t slot = a + 4;
    uint32_t k = (uint32_t)index_of(a) - r_from;
    // (Loading again after an instruction's own runtime calls, which never
    // change a register, keeps the locals dead across those cold calls, so
    // the compiler allocates the hot path better.)
    Mask md = x_md[k], load = x_live[k] | x_liveout[k];
    Mask md_b = md | x_wb[k], md_all = md | x_wb[k] | x_ws[k];
    unsigned cost = lp[0] == 'L' ? x_charge[k] : insn_cost(a);
    emit_comment(a);
    fprintf(out, "%s_%08X:\n", lp, a);
    if (info.kind == CPU_KIND_P) emit_mem_run(r, k);
    fprintf(out, "    {\n");
    if (cost) fprintf(out, "        cyc -= %u;\n", cost);
    if (info.kind != CPU_KIND_P)
        fprintf(out, "        [[maybe_unused]] XlEnv<XC, %s, %s> ce{cyc, g, 0x%08Xu};\n", M(load).c_str(), M(md).c_str(), a);
    uint32_t target = (uint32_t)d.o.imm;
    char cond[96];
    snprintf(cond, sizeof cond, "isa_cond(ce, CPU_OP_%s, %s)", op_name(d.op), ops(d.o).c_str());
    switch (info.kind) {
    case CPU_KIND_P:
        emit_effect(a, d, load, md);
        fprintf(out, "    }\n");
        // Falls through to the next label when the routine owns it.
        if (local_index(r, a + 4) < 0 || index_of(a + 4) != index_of(a) + 1) {
            emit_continue(r, a + 4, md_b);
        }
        return;
    case CPU_KIND_B:
    case CPU_KIND_BA:
        fprintf(out, "        bool tk = %s;\n", cond);
        if (info.kind == CPU_KIND_BA) fprintf(out, "        isa_w32(ce, 31, 0x%08Xu);\n", a + 8);
        emit_slot(a, load, md_b);
        fprintf(out, "        if (tk) {\n");
        emit_transfer(r, a, target, md_all);
        fprintf(out, "        }\n");
        emit_continue(r, a + 8, md_all);
        break;
    case CPU_KIND_BL:
    case CPU_KIND_BAL:
        fprintf(out, "        bool tk = %s;\n", cond);
        if (info.kind == CPU_KIND_BAL) fprintf(out, "        isa_w32(ce, 31, 0x%08Xu);\n", a + 8);
        fprintf(out, "        if (!tk) {\n");
        emit_continue(r, a + 8, md_b);
        fprintf(out, "        }\n");
        emit_slot(a, load, md_b);
        emit_transfer(r, a, target, md_all);
        break;
    case CPU_KIND_J:
        emit_slot(a, load, md_b);
        emit_transfer(r, a, target, md_all);
        break;
    case CPU_KIND_JAL:
        fprintf(out, "        isa_w32(ce, 31, 0x%08Xu);\n", a + 8);
        emit_slot(a, load, md_b);
        fprintf(out, "        cpu_cycles_left = cyc; cpu_pc = 0x%08Xu; XL_SAVE(%s);\n", slot, M(md_all).c_str());
        fprintf(out, "        int ci = cpu_shadow_push_inline(0x%08Xu);\n", a + 8);
        fprintf(out, "        XL_POLL(0x%08Xu, 0, 0);\n        cpu_cycles_left = cyc;\n", slot);
        if (owner(target) >= 0) fprintf(out, "        R_%08X(0x%08Xu);\n", rfirst[owner(target)], target);
        else fprintf(out, "        xlat_no_insn(0x%08Xu, 0x%08Xu);\n", a, target);
        emit_call_back(r, a);
        break;
    case CPU_KIND_JALR:
        emit_latch_jump(a, ("isa_r(ce, " + std::to_string(d.o.rs) + ")").c_str());
        fprintf(out, "        isa_w32(ce, %u, 0x%08Xu);\n", d.o.rd, a + 8);
        emit_slot(a, load, md_b);
        fprintf(out, "        uint32_t t = (uint32_t)cpu_jump_target();\n");
        fprintf(out, "        cpu_cycles_left = cyc; cpu_pc = 0x%08Xu; XL_SAVE(%s);\n", slot, M(md_all).c_str());
        fprintf(out, "        int ci = cpu_shadow_push_inline(0x%08Xu);\n", a + 8);
        fprintf(out, "        XL_POLL(0x%08Xu, 0, 0);\n        cpu_cycles_left = cyc;\n", slot);
        fprintf(out, "        xlat_call(t, 0x%08Xu);\n", a);
        emit_call_back(r, a);
        break;
    case CPU_KIND_JR:
        emit_latch_jump(a, ("isa_r(ce, " + std::to_string(d.o.rs) + ")").c_str());
        emit_slot(a, load, md_b);
        fprintf(out, "        uint32_t t = (uint32_t)cpu_jump_target();\n");
        if (jt_jump(d)) {
            // The routine's own jump-table cases that no return can target:
            // the locals stay as they are (the cases are its successors).
            fprintf(out, "        switch (XL_CASE(t, 0x%08Xu)) {\n", rfirst[r]);
            for (uint32_t t : x_jt)
                if (!may_return_to(t))
                    fprintf(out, "        case %u: XL_POLL(0x%08Xu, %s, %s); goto %s_%08X;\n", (t - rfirst[r]) >> 2, slot,
                            M(md_all).c_str(), M(live_at(r, t)).c_str(), lp, t);
            fprintf(out, "        default: break;\n        }\n");
        }
        fprintf(out, "        cpu_cycles_left = cyc; cpu_pc = 0x%08Xu; XL_SAVE(%s);\n", slot, M(md_all).c_str());
        fprintf(out, "        if (cpu_return_match_sp_inline(t, XL_SP())) return;\n");
        fprintf(out, "        XL_POLL(0x%08Xu, 0, 0);\n", slot);
        fprintf(out, "        xt = t; xo = 0x%08Xu; xd = 1; goto xl_local;\n", a);
        break;
    case CPU_KIND_ERET:
        emit_latch_jump(a, "cpu_cop0(COP0_EPC)");
        fprintf(out, "        cpu_cycles_left = cyc; cpu_pc = 0x%08Xu; XL_SAVE(%s);\n", a, M(md_all).c_str());
        fprintf(out, "        if (xlat_eret()) return;\n");
        fprintf(out, "        xlat_origin = 0x%08Xu; XL_TAIL(xlat_jump(xlat_eret_target));\n", a);
        break;
    }
    fprintf(out, "    }\n");
}

// Addresses a routine is commonly entered or continued at: its first
// address, targets of branches and jumps (its own and other routines'),
// the places calls return to, and the entry points found at run time
// (jump-table cases). Worked out once for the whole image.
std::vector<uint8_t> hot_all;

void find_hot() {
    hot_all.assign(n_insn, 0);
    auto mark = [&](uint32_t a) {
        int i = index_of(a);
        if (i >= 0) hot_all[i] = 1;
    };
    for (uint32_t i = 0; i < n_insn; i++) {
        uint32_t a = addr[i];
        if (i == 0 || ridx[i] != ridx[i - 1] || piece_of[i] == i) hot_all[i] = 1;
        CpuDecoded d = cpu_decode(a, word_at(a));
        CpuKind k = cpu_op_info[d.op].kind;
        if (k == CPU_KIND_JAL || k == CPU_KIND_JALR) mark(a + 8);
        if (k != CPU_KIND_P && k != CPU_KIND_JR && k != CPU_KIND_JALR && k != CPU_KIND_ERET) mark((uint32_t)d.o.imm);
    }
    for (uint32_t e : extra_entries) mark(e);
}

std::vector<uint8_t> hot_set(uint32_t from, uint32_t to) {
    return std::vector<uint8_t>(hot_all.begin() + from, hot_all.begin() + to);
}

// Runs of no-operations (a ROM's zero padding decodes as such) take one
// range test in the second function's switch instead of a case each: an
// entry charges the run's rest up to its last instruction, which charges
// itself. Indexes in the function, [from, to).
struct NopRun {
    uint32_t from, to;
};

std::vector<NopRun> nop_runs(int r, uint32_t from, uint32_t to) {
    std::vector<NopRun> runs;
    uint32_t i = from;
    auto nop = [&](uint32_t k) { return cpu_decode(addr[k], word_at(addr[k])).op == CPU_OP_NOP; };
    while (i < to) {
        uint32_t j = i;
        while (j < to && nop(j) && (j == i || (addr[j] == addr[j - 1] + 4 && local_index(r, addr[j]) >= 0))) j++;
        if (j - i >= 8) runs.push_back({i - from, j - from});
        i = j > i ? j : i + 1;
    }
    return runs;
}

// A routine (or a piece of one) is two functions with the same code: the
// first switches on the addresses it is commonly entered at (so that the
// rest of its code is straight-line code the compiler optimises across),
// and hands any other address it owns to the second one, which switches on
// all of them. Every address the code is known to be entered at is in the
// first, so the second is rarely entered and has no checked memory runs
// (they are most of the compile time of a large routine). The first is the
// routine of the tables (R_), or a piece's H_.
// Whenever control reaches the switch, cpu_state holds every register; each
// case loads the locals its code needs.
void emit_routine(int r, uint32_t from, uint32_t to) {
    uint32_t first = addr[from];
    bool sp = split(r);
    uint32_t rf = rfirst[r], rl = routine_last_addr(r);
    uint32_t span_end = to < n_insn && ridx[to] == r ? addr[to] : rl + 4;   // this piece's addresses: [first, span_end)
    std::vector<uint8_t> hot = hot_set(from, to);
    analyse_regs(r, from, to);
    plan_charges(r, hot);
    // The second function: every owned address.
    lp = "K";
    std::vector<NopRun> runs = nop_runs(r, from, to);
    std::vector<uint8_t> in_run(to - from, 0);
    for (const NopRun &n : runs)
        for (uint32_t k = n.from + 1; k < n.to; k++) in_run[k] = 1;
    fprintf(out, "\nstatic void C_%08X(uint32_t a) {\n", first);
    fprintf(out, "    constexpr XlMask XC = %s;\n    uint64_t g[XL_LOCALS];\n", M(x_cached).c_str());
    fprintf(out, "    int32_t cyc = cpu_cycles_left;\n    uint32_t xt = a, xo = xlat_origin;\n    int xd = xlat_discover;\n");
    fprintf(out, "xl_local:\n    switch (XL_CASE(xt, 0x%08Xu)) {\n", first);
    for (uint32_t i = from; i < to; i++)
        if (!in_run[i - from])
            fprintf(out, "    case %u: XL_LOAD(%s); goto K_%08X;\n", (addr[i] - first) >> 2, M(x_live[i - from]).c_str(),
                    addr[i]);
    fprintf(out, "    default:\n");
    for (const NopRun &n : runs) {
        Mask live = 0;
        for (uint32_t k = n.from; k < n.to; k++) live |= x_live[k];
        uint32_t a1 = addr[from + n.from + 1], last = addr[from + n.to - 1];
        fprintf(out, "        if (xt - 0x%08Xu <= 0x%Xu && !(xt & 3)) { XL_LOAD(%s); cyc -= (int32_t)((0x%08Xu - xt) >> 2); goto K_%08X; }\n",
                a1, last - a1, M(live).c_str(), last, last);
    }
    fprintf(out, "        cpu_cycles_left = cyc;\n        xlat_origin = xo;\n");
    if (sp)
        fprintf(out, "        if (xt - 0x%08Xu <= 0x%Xu && xt - 0x%08Xu >= 0x%Xu) { xlat_discover = xd; XL_TAIL(Q_%08X(xt)); }\n",
                rf, rl - rf, first, span_end - first, rf);
    fprintf(out, "        if (xd) XL_TAIL(xlat_jump(xt));\n        XL_TAIL(xlat_dispatch_tail(xt));\n    }\n");
    x_run_end = 0;
    for (uint32_t i = from; i < to; i++) emit_insn(r, addr[i]);
    fprintf(out, "}\n");
    // The first function: the routine of the tables, or a piece's, entered
    // only at its cases.
    analyse_regs(r, from, to, &hot);
    lp = "L";
    fprintf(out, "\nvoid %s_%08X(uint32_t a) {\n", sp ? "H" : "R", first);
    fprintf(out, "    constexpr XlMask XC = %s;\n    uint64_t g[XL_LOCALS];\n", M(x_cached).c_str());
    if (sp) {
        // Entered by the routine's R_, the other pieces and the second
        // functions, which hand the origin on.
        fprintf(out, "    int32_t cyc = cpu_cycles_left;\n    uint32_t xt = a, xo = xlat_origin;\n    int xd = xlat_discover;\n");
        fprintf(out, "    if (__builtin_expect(a == 0x%08Xu, 1)) {\n        XL_LOAD(%s);\n        goto L_%08X;\n    }\n", first,
                M(x_live[0]).c_str(), first);
    } else {
        fprintf(out, "    int32_t cyc = cpu_cycles_left;\n    uint32_t xt = a, xo = a;\n    int xd = 0;\n");
        fprintf(out, "    if (__builtin_expect(a == 0x%08Xu, 1)) {\n"
                     "        if (cpu_entry_hook_on && cpu_entry_hook(a)) return;\n        XL_LOAD(%s);\n        goto L_%08X;\n    }\n",
                first, M(x_live[0]).c_str(), first);
    }
    fprintf(out, "xl_local:\n    switch (XL_CASE(xt, 0x%08Xu)) {\n", first);
    for (uint32_t i = from; i < to; i++)
        if (hot[i - from])
            fprintf(out, "    case %u: XL_LOAD(%s); goto L_%08X;\n", (addr[i] - first) >> 2, M(x_live[i - from]).c_str(),
                    addr[i]);
    fprintf(out, "    default:\n        cpu_cycles_left = cyc;\n        xlat_origin = xo;\n        xlat_discover = xd;\n");
    fprintf(out, "        XL_TAIL(C_%08X(xt));\n    }\n", first);
    x_run_end = 0;
    for (uint32_t i = from; i < to; i++) emit_insn(r, addr[i]);
    fprintf(out, "}\n");
}

// The pieces of routine r (first indexes, ascending).
std::vector<uint32_t> pieces_of(int r) {
    std::vector<uint32_t> v;
    uint32_t i = (uint32_t)index_of(rfirst[r]);
    for (uint32_t k = i; k < n_insn && ridx[k] == r; k++)
        if (piece_of[k] == k) v.push_back(k);
    return v;
}

// A split routine's table entry, and the router that finds the piece
// holding an address (addresses outside every piece go to the first, whose
// second function dispatches them).
void emit_router(int r) {
    uint32_t rf = rfirst[r];
    std::vector<uint32_t> ps = pieces_of(r);
    fprintf(out, "\nvoid Q_%08X(uint32_t a) {\n", rf);
    for (size_t k = 1; k < ps.size(); k++)
        fprintf(out, "    if (a < 0x%08Xu) XL_TAIL(H_%08X(a));\n", addr[ps[k]], addr[ps[k - 1]]);
    fprintf(out, "    XL_TAIL(H_%08X(a));\n}\n", addr[ps.back()]);
    fprintf(out, "\nvoid R_%08X(uint32_t a) {\n", rf);
    fprintf(out, "    if (a == 0x%08Xu && cpu_entry_hook_on && cpu_entry_hook(a)) return;\n", rf);
    fprintf(out, "    xlat_origin = a;\n    xlat_discover = 0;\n    XL_TAIL(Q_%08X(a));\n}\n", rf);
}

// Splits every routine longer than piece_max into pieces of about equal
// size, never between a transfer and its delay slot (a piece that would end
// with a transfer takes its slot too, so each piece starts no earlier than
// where the one before it ended).
void plan_pieces() {
    piece_of.assign(n_insn, 0);
    routine_split.assign(rfirst.size(), 0);
    for (uint32_t i = 0; i < n_insn;) {
        uint32_t r = ridx[i], j = i;
        while (j < n_insn && ridx[j] == r) j++;
        uint32_t n = j - i, m = (n + piece_max - 1) / piece_max;
        uint32_t start = i, pieces = 0;
        for (uint32_t k = 1; start < j; k++) {
            uint32_t stop = k >= m ? j : std::max(i + (uint32_t)((uint64_t)n * k / m), start + 1);
            while (stop < j && cpu_op_has_delay_slot(cpu_decode(addr[stop - 1], word_at(addr[stop - 1])).op)) stop++;
            for (uint32_t q = start; q < stop; q++) piece_of[q] = start;
            start = stop;
            pieces++;
        }
        routine_split[r] = pieces > 1;
        i = j;
    }
}

int usage() {
    fprintf(stderr,
            "usage: mipsxlat --name NAME --out FILE.cpp (--boot FILE [--main FILE | --main-offset N] | --romset DIR)\n"
            "                [--entries FILE] [--run P1,P2,...]... [--limit N] [--record FILE] [--parts N] [--piece N]\n"
            "                [--autostart]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name = nullptr, *out_path = nullptr, *boot = nullptr, *mainf = nullptr, *romset = nullptr;
    const char *record = nullptr;
    long main_offset = -1;
    uint64_t limit = 20000000;
    int autostart = 0, parts = 1;
    std::vector<const char *> entry_files;
    std::vector<std::vector<uint32_t>> runs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--autostart") {
            autostart = 1;
            continue;
        }
        if (!(v = next())) return usage();
        if (a == "--name") name = v;
        else if (a == "--out") out_path = v;
        else if (a == "--boot") boot = v;
        else if (a == "--main") mainf = v;
        else if (a == "--main-offset") main_offset = strtol(v, nullptr, 0);
        else if (a == "--romset") romset = v;
        else if (a == "--entries") entry_files.push_back(v);
        else if (a == "--record") record = v;
        else if (a == "--limit") limit = strtoull(v, nullptr, 0);
        else if (a == "--parts") parts = atoi(v);
        else if (a == "--piece") piece_max = (uint32_t)strtoul(v, nullptr, 0);
        else if (a == "--run") {
            std::vector<uint32_t> p;
            for (const char *s = v; *s;) {
                char *end;
                p.push_back((uint32_t)strtoul(s, &end, 0));
                s = *end == ',' ? end + 1 : end;
                if (end == s && *s) break;
            }
            runs.push_back(p);
        } else return usage();
    }
    if (!name || !out_path || (!boot && !romset) || parts < 1 || parts > 256 || piece_max < 4) return usage();
    for (const char *c = name; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')) {
            fprintf(stderr, "mipsxlat: the name must be a C identifier\n");
            return 2;
        }
    std::vector<Entry> entries;
    if (romset) {
        if (!images_from_romset(romset, limit, entries)) return 1;
    } else {
        if (!read_file(boot, game_desc.boot_rom_size, boot_img, "the boot ROM")) return 1;
        if (boot_img.empty()) {
            fprintf(stderr, "mipsxlat: %s is empty\n", boot);
            return 1;
        }
        if (mainf) {
            if (!read_file(mainf, CPU_RAM_SIZE, main_img, "main RAM")) return 1;
        } else if (main_offset >= 0 && (size_t)main_offset < boot_img.size()) {
            main_img.assign(boot_img.begin() + main_offset, boot_img.end());
        }
    }

    for (const char *f : entry_files)
        if (!parse_entries(f, entries)) return 1;
    for (const std::vector<uint32_t> &p : runs) {
        params = p;
        if (!record_run(limit, entries)) {
            fprintf(stderr, "mipsxlat: the interpreter run failed\n");
            return 1;
        }
    }
    params.clear();
    if (record) {
        FILE *f = fopen(record, "w");
        if (!f) {
            fprintf(stderr, "mipsxlat: cannot write %s: %s\n", record, strerror(errno));
            return 1;
        }
        for (const Entry &e : entries) fprintf(f, "%08X %d\n", e.address, e.start);
        if (ferror(f) | (fclose(f) != 0)) {
            fprintf(stderr, "mipsxlat: cannot write %s: %s\n", record, strerror(errno));
            return 1;
        }
    }

    // Discovery: the interpreter's descent from the boot code, the main
    // program's first address unless the entries open it, and the entries.
    load_machine();
    cpu_interp_discover(CPU_BOOT_FIRST, 1);
    bool main_opened = false;
    for (const Entry &e : entries) main_opened |= e.address >= CPU_MAIN_FIRST && e.address <= CPU_MAIN_LAST;
    if (!main_opened && !main_img.empty()) cpu_interp_discover(CPU_MAIN_FIRST, 1);
    {
        std::vector<uint32_t> ea;
        std::vector<int> es;
        for (const Entry &e : entries) {
            ea.push_back(e.address);
            es.push_back(e.start);
            extra_entries.push_back(e.address);
        }
        cpu_interp_discover_all(ea.data(), es.data(), (uint32_t)ea.size());
    }
    std::sort(extra_entries.begin(), extra_entries.end());

    n_insn = cpu_insn_count;
    addr.assign(cpu_insn_addr_table, cpu_insn_addr_table + n_insn);
    ridx.assign(cpu_insn_routine_index, cpu_insn_routine_index + n_insn);
    for (uint32_t i = 0; i < cpu_routine_count; i++) rfirst.push_back(cpu_routine_first(i));
    plan_pieces();
    find_hot();
    // The image the code comes from, which a run checks before using it.
    if (!romset) rom_crc = xlat_checksum(board_boot_rom, game_desc.boot_rom_size);
    uint32_t main_size = 0;
    const uint8_t *main_code = cpu_interp_code_image(CPU_MAIN_FIRST, &main_size);
    uint32_t main_crc = main_code ? xlat_checksum(main_code, main_size) : 0;

    // Routines and pieces go to `parts` files of about equal numbers of
    // instructions (compiled in parallel): FILE.cpp with the tables,
    // FILE_1.cpp ... for the rest.
    std::string base = out_path;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".cpp") == 0) base.resize(base.size() - 4);
    uint32_t i = 0;
    uint32_t longest = 0, split_count = 0;
    for (uint32_t k = 0; k < n_insn; k++) {
        uint32_t e = k;
        while (e < n_insn && piece_of[e] == k) e++;
        if (e > k) longest = std::max(longest, e - k);
    }
    for (uint8_t sp : routine_split) split_count += sp;
    for (int part = 0; part < parts; part++) {
        std::string path = part == 0 ? std::string(out_path) : base + "_" + std::to_string(part) + ".cpp";
        std::string tmp_path = path + ".tmp";
        out = fopen(tmp_path.c_str(), "w");
        if (!out) {
            fprintf(stderr, "mipsxlat: cannot write %s\n", path.c_str());
            return 1;
        }
        fprintf(out, "// Generated by mipsxlat from the program \"%s\". Derived from its code image:\n"
                     "// lives in the build folder only.\n", name);
        fprintf(out, "#include \"translated/xlat_rt.h\"\n\nnamespace xl_%s {\n\n", name);
        for (uint32_t first : rfirst) fprintf(out, "void R_%08X(uint32_t a);\n", first);
        for (uint32_t r = 0; r < rfirst.size(); r++)
            if (split((int)r)) {
                fprintf(out, "XL_PIECE void Q_%08X(uint32_t a);\n", rfirst[r]);
                for (uint32_t k : pieces_of((int)r)) fprintf(out, "XL_PIECE void H_%08X(uint32_t a);\n", addr[k]);
            }
        uint32_t stop = (uint32_t)((uint64_t)n_insn * (part + 1) / parts);
        while (i < n_insn && (i < stop || part == parts - 1)) {
            uint32_t r = ridx[i], j = i;
            while (j < n_insn && piece_of[j] == i) j++;
            if (split((int)r) && addr[i] == rfirst[r]) emit_router((int)r);
            emit_routine((int)r, i, j);
            i = j;
        }
        if (part == 0) {
            fprintf(out, "\nconst uint32_t addr[%u] = {", n_insn);
            for (uint32_t k = 0; k < n_insn; k++) fprintf(out, "%s0x%08Xu,", k % 8 ? " " : "\n    ", addr[k]);
            fprintf(out, "\n};\nconst uint16_t ridx[%u] = {", n_insn);
            for (uint32_t k = 0; k < n_insn; k++) fprintf(out, "%s%u,", k % 16 ? " " : "\n    ", ridx[k]);
            fprintf(out, "\n};\nconst CpuRoutine routines[%zu] = {", rfirst.size());
            for (uint32_t k = 0; k < rfirst.size(); k++) fprintf(out, "%sR_%08X,", k % 6 ? " " : "\n    ", rfirst[k]);
            fprintf(out, "\n};\nconst XlatProgram program = {\"%s\", %u, addr, ridx, %zu, routines, %d, 0x%08Xu, 0x%08Xu, %d};\n",
                    name, n_insn, rfirst.size(), autostart, rom_crc, main_crc, main_code ? 1 : 0);
            fprintf(out, "struct Reg {\n    Reg() { xlat_register(&program); }\n} reg;\n");
        }
        fprintf(out, "\n}  // namespace xl_%s\n", name);
        if (fclose(out) != 0 || rename(tmp_path.c_str(), path.c_str()) != 0) {
            fprintf(stderr, "mipsxlat: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    fprintf(stderr, "mipsxlat: %s: %u instructions in %zu routines, %zu extra entries; %u split in pieces of at most %u\n",
            name, n_insn, rfirst.size(), entries.size(), split_count, longest);
    return 0;
}
