// Process entry and start-up order.
#include "app/startup.h"

#include <SDL2/SDL.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/wiring.h"
#include "base/instance.h"
#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_entry_record.h"
#include "core/cpu_interp.h"
#include "core/cpu_irq.h"
#include "core/cpu_reports.h"
#include "core/cpu_state.h"
#include "core/data_rom.h"
#include "core/nv_backup.h"
#include "core/snapshot.h"
#include "core/vid_timing.h"
#include "gamedata/game_desc.h"
#include "gamedata/rom_check.h"
#include "gamedata/rom_loaders.h"
#include "host/host.h"
#include "online/link.h"
#include "subcpu/h8_board.h"
#include "video/geo_roms.h"
#include "video/render.h"

// ---- command line ----

static char set_text[8192];
// Static because the caller goes on using the list after use_fixed_list has returned. The four
// slots hold the program name, the mode word, an optional flag and the closing null.
static const char *fixed_args[4];

static char **use_fixed_list(const char *prog, bool fullscreen, int *argc) {
    fixed_args[0] = prog;
    fixed_args[1] = "--window";
    fixed_args[2] = fullscreen ? "--fullscreen" : nullptr;
    fixed_args[3] = nullptr;
    *argc = fullscreen ? 3 : 2;
    return const_cast<char **>(fixed_args);
}

const char startup_usage_text[] =
    "usage:\n"
    "  qp7 [--window [SCALE] [--fullscreen]]   a window run (the default)\n"
    "  qp7 reset [COUNT]                        a run without a window from power-on\n"
    "  qp7 NAME [COUNT]                         a run without a window from the snapshot NAME.*\n"
    "\n"
    "COUNT is the number of instructions to run (decimal, 0x hexadecimal or leading-zero\n"
    "octal; 3,000,000 when absent). --set KEY=VALUE (also --set=KEY=VALUE) overrides a\n"
    "setting for one run; --host, --join, --server ADDR, --name NAME, --instance N and\n"
    "--pos X,Y are the online and second-copy options; --help (or -h) shows this text.\n";

// The prefix picks the base, then the digits are gathered: "0x1F" gives 31 and "017" gives 15,
// while a lone "0" stays decimal because octal needs a character after the zero. *out is written
// only on success, so the caller's value survives a bad word.
int startup_parse_count(const char *word, uint64_t *out) {
    const char *p = word;
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && p[1]) {
        base = 8;
        p += 1;
    }
    // Refuses an empty word and a bare "0x".
    if (!*p) return 0;
    uint64_t v = 0;
    for (; *p; p++) {
        unsigned d;
        if (*p >= '0' && *p <= '9') d = (unsigned)(*p - '0');
        else if (*p >= 'a' && *p <= 'f') d = (unsigned)(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F') d = (unsigned)(*p - 'A' + 10);
        else return 0;
        // The letters a to f pass the digit test in every base, so this line is what refuses "12a"
        // in decimal, and "08" in octal.
        if (d >= base) return 0;
        // Tested before multiplying, since the product could wrap. In decimal, 1844674407370955161
        // can still take a final 5, but a 6 is refused.
        if (v > (UINT64_MAX - d) / base) return 0;  // past 2^64 - 1
        v = v * base + d;
    }
    *out = v;
    return 1;
}

// fmt must hold exactly one %s, for word. The 2 goes back through startup_rewrite_args to qp7_main
// and becomes the exit status.
static int usage_error(const char *fmt, const char *word) {
    fprintf(stderr, fmt, word);
    fputs(startup_usage_text, stderr);
    return 2;
}

static bool decimal_word(const char *w) {
    if (!*w) return false;
    for (; *w; w++)
        if (*w < '0' || *w > '9') return false;
    return true;
}

// Works in place: both passes move the words they keep towards the front, and the write index
// never overtakes the read index, so no unread word is lost. "qp7 --set a=1 reset --name X 0x10"
// ends as "qp7 reset 0x10", with a=1 in ENG_SET and X in QP7_NET_NAME.
int startup_rewrite_args(int *pargc, char ***pargv) {
    int argc = *pargc;
    char **argv = *pargv;

    // First pass: settings overrides.
    const char *env = getenv("ENG_SET");
    set_text[0] = 0;
    if (env) {
        // Items from the command line are appended after what ENG_SET already holds.
        // cfg_apply_env_overrides goes through the lines in order, so for the same key the later
        // one, from the command line, wins.
        strncpy(set_text, env, sizeof set_text - 1);
        set_text[sizeof set_text - 1] = 0;
    }
    bool accepted = false;
    int words = 1;
    for (int i = 1; i < argc; i++) {
        const char *item;
        if (strcmp(argv[i], "--set") == 0 && i + 1 < argc) item = argv[++i];
        else if (strncmp(argv[i], "--set=", 6) == 0) item = argv[i] + 6;
        else {
            // A --set that is the last word has no item to take and also stays in the list as an
            // ordinary word.
            argv[words++] = argv[i];
            continue;
        }
        if (!strchr(item, '=')) {
            fprintf(stderr, "[SET] ignored \"%s\": use --set KEY=VALUE\n", item);
            continue;
        }
        accepted = true;
        size_t len = strlen(set_text), add = strlen(item);
        // The 2 stands for the separating newline and the closing zero. An item that does not fit
        // is left out whole, so ENG_SET never ends in half an item.
        if (len + add + 2 <= sizeof set_text - 1) {
            if (len) set_text[len++] = '\n';
            // add + 1 copies the item's closing zero too, which keeps set_text a string after
            // every item.
            memcpy(set_text + len, item, add + 1);
        }
    }
    if (accepted) setenv("ENG_SET", set_text, 1);
    argc = words;
    if (argc == 1) {
        *pargv = use_fixed_list(argv[0], false, pargc);
        return -1;
    }

    // Second pass: options that become environment variables.
    static const struct { const char *opt, *var; } valued[] = {
        {"--server", "QP7_NET_SERVER"}, {"--name", "QP7_NET_NAME"},
        {"--instance", "QP7_INSTANCE"}, {"--pos", "QP7_WINDOW"},
    };
    int pos = 1;
    bool link_option = false;
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        if (strcmp(w, "--host") == 0) { setenv("QP7_NET_HOST", "1", 1); link_option = true; continue; }
        if (strcmp(w, "--join") == 0) { setenv("QP7_NET_DISCOVER", "1", 1); link_option = true; continue; }
        bool taken = false;
        for (const auto &v : valued) {
            // An option without a word after it is not taken and stays in the list, so "qp7
            // --name" ends below as an unknown option.
            if (strcmp(w, v.opt) == 0 && i + 1 < argc) {
                // host_instance_suffix keeps what it finds at its first call, so --instance has to
                // be in the environment before startup_lock_instance asks for the suffix.
                setenv(v.var, argv[i + 1], 1);
                i++;
                taken = true;
                break;
            }
        }
        if (!taken) argv[pos++] = argv[i];
    }
    argc = pos;
    if (link_option && !game_desc.linked_game)
        fprintf(stderr, "[QP7] this game has no linked play: --host and --join do nothing\n");

    // Mode word and instruction limit.
    if (argc == 2 && strcmp(argv[1], "--fullscreen") == 0) {
        *pargv = use_fixed_list(argv[0], true, pargc);
        return -1;
    }
    // Only options were given, as in "qp7 --host --name X": that is still a window run.
    if (argc == 1) {
        *pargv = use_fixed_list(argv[0], false, pargc);
        return -1;
    }
    *pargc = argc;
    *pargv = argv;
    // At least one word is left here, and the fixed lists hold a mode word too, so qp7_main can
    // read argv[1] after any return of -1.
    const char *mode = argv[1];
    if (strcmp(mode, "--help") == 0 || strcmp(mode, "-h") == 0) {
        fputs(startup_usage_text, stdout);
        return 0;
    }
    if (strcmp(mode, "--window") == 0) {
        // A scale in decimal and "--fullscreen": nothing else.
        for (int i = 2; i < argc; i++)
            if (strcmp(argv[i], "--fullscreen") != 0 && !decimal_word(argv[i]))
                return usage_error("[QP7] \"%s\" is no window scale and no option of a window run\n", argv[i]);
        return -1;
    }
    // No snapshot is named like an option.
    if (mode[0] == '-') return usage_error("[QP7] unknown option \"%s\"\n", mode);
    // The count goes straight into cpu_instruction_limit; without a count the limit keeps the
    // value it had.
    if (argc >= 3 && !startup_parse_count(argv[2], &cpu_instruction_limit))
        return usage_error("[QP7] \"%s\" is not an instruction count: give a whole number from 0 to "
                           "18446744073709551615 in decimal, as 0x hexadecimal or with a leading 0 in octal\n",
                           argv[2]);
    return -1;
}

// ---- program folder ----

static char program_folder[1024] = ".";

// SDL_GetBasePath hands over memory that the caller must release with SDL_free. When it returns
// null, the buffer keeps its initial ".".
const char *startup_program_folder() {
    char *base = SDL_GetBasePath();
    if (base) {
        strncpy(program_folder, base, sizeof program_folder - 1);
        program_folder[sizeof program_folder - 1] = 0;
        SDL_free(base);
        size_t n = strlen(program_folder);
        // Stopping at one character keeps the "/" of a root folder, which would otherwise become
        // an empty path.
        while (n > 1 && (program_folder[n - 1] == '/' || program_folder[n - 1] == '\\'))
            program_folder[--n] = 0;
    }
    return program_folder;
}

// ---- one copy per instance and folder ----

// A second copy started in this folder as the same instance would share the
// first one's backup RAM and recordings. The first holds an exclusive lock
// on "<short name><suffix>.lock" for its whole run; the system drops it when
// the process ends, however it ends. 0 when another copy holds it.
static int startup_lock_instance() {
    // A relative name, so the lock lies in the current folder: copies started from different
    // folders do not exclude each other.
    char path[64];
    snprintf(path, sizeof path, "%s%s.lock", game_desc.short_name, host_instance_suffix());
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 1;  // a folder without write access: nothing to share
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;  // kept open until the process ends
    // Kept before close, which may change errno.
    int err = errno;
    close(fd);
    // Only a lock held elsewhere stops the start. Any other failure, such as a file system without
    // flock, lets the run go on without a lock.
    if (err != EWOULDBLOCK) return 1;
    char folder[1024];
    if (!getcwd(folder, sizeof folder)) snprintf(folder, sizeof folder, ".");
    // Works out the number to suggest: no suffix gives 2, and "_2" gives 3, with + 1 skipping the
    // underscore.
    long next = host_instance_suffix()[0] ? strtol(host_instance_suffix() + 1, nullptr, 10) + 1 : 2;
    fprintf(stderr,
            "[QP7] another copy of the game is already running in %s as this instance: close it, or start "
            "this one with --instance %ld\n",
            folder, next);
    return 0;
}

// ---- starts ----

// Main RAM cleared for power-on. In a fresh process it is zero already and
// untouched: it is only read (which maps no memory of its own), and a
// stretch is written only when it holds something.
static void clear_main_ram() {
    // CPU_RAM_SIZE has to be a multiple of this, because each round reads a whole stretch.
    constexpr size_t STRETCH = 4096;
    for (size_t o = 0; o < CPU_RAM_SIZE; o += STRETCH) {
        const uint8_t *p = cpu_ram + o;
        uint64_t any = 0;
        for (size_t k = 0; k < STRETCH; k += 8) {
            uint64_t w;
            memcpy(&w, p + k, 8);
            // Stays 0 only when all 512 words of the stretch are 0.
            any |= w;
        }
        if (any) memset(cpu_ram + o, 0, STRETCH);
    }
}

// Whatever the program should find at its first instruction has to be set before cpu_dispatch,
// which comes back only when the run is over. qp7_main calls host_init earlier, so that
// host_has_window can answer for nv_load.
static void power_on() {
    clear_main_ram();
    cpu_state_power_on();
    fprintf(stderr, "[QP7] power-on: PC BFC00000, Status 00400004\n");
    nv_load(host_has_window() != 0);
    cpu_cycles_left = 1000;
    cpu_slice_budget = 1000;
    // The MIPS reset vector, where the processor fetches its first instruction.
    cpu_pc = 0xBFC00000;
    cpu_cop0_set32(COP0_CONFIG, 0x0002E270);
    vid_timing_reset();
    cpu_dispatch(0xBFC00000, 0xBFC00000);
}

// Returns the exit status when the start fails; -1 when the program ran and
// came back.
static int snapshot_start(const char *base) {
    // A snapshot is a set of files with one base name. A failure with .ram or .regs ends the start
    // with status 1; the results of reading .vram and .chips are not looked at.
    std::string name = base;
    if (!snap_read_ram((name + ".ram").c_str())) return 1;
    std::string regs = name + ".regs";
    uint32_t pc = 0;
    bool has_pc = false;
    if (!snap_read_regs(regs.c_str(), &pc, &has_pc)) exit(1);
    if (!has_pc) {
        fprintf(stderr, "[QP7] %s has no PC line: the snapshot cannot start\n", regs.c_str());
        return 1;
    }
    // Asked before the video memory and chip files are read, so a PC that cannot run ends in a
    // message and never reaches cpu_dispatch.
    if (!cpu_interp_prepare(pc)) {
        fprintf(stderr, "[QP7] %s: PC %08X is no known instruction: the snapshot cannot start\n",
                regs.c_str(), pc);
        return 1;
    }
    snap_read_vram((name + ".vram").c_str());
    snap_read_chips((name + ".chips").c_str());
    cpu_cycles_left = 1000;
    cpu_cop0_set32(COP0_CONFIG, 0x0002E270);
    cpu_pc = pc;
    vid_timing_restore();
    // Set before the poll, so that the poll can take the pin into account before the first
    // instruction runs.
    cpu_irq_set_pin(0, 1);
    cpu_irq_poll();
    cpu_dispatch(pc, pc);
    return -1;
}

// SIGINT and SIGTERM in a run without a window: the run ends at the next
// slice end through the normal end of a run. A second signal ends the
// process at once.
static void startup_on_stop_signal(int sig) {
    // The handler does no more than a store and a call of signal, which POSIX lists among the
    // functions allowed in a handler.
    cpu_stop_signal = sig;
    // The default comes back for this signal only: a second SIGINT ends the process, while a
    // SIGTERM after a SIGINT enters this handler once more.
    signal(sig, SIG_DFL);
}

// The order matters: hooks, arguments, lock, ROM files, devices, then the window. The program
// itself runs inside power_on or snapshot_start, so the lines after them are reached only once it
// has come back.
int qp7_main(int argc, char **argv) {
    app_wire_board_hooks();
    cpu_entry_record_init();
    int status = startup_rewrite_args(&argc, &argv);
    if (status >= 0) return status;
    const char *mode = argv[1];
    bool window = strcmp(mode, "--window") == 0;
    if (!window) {
        signal(SIGINT, startup_on_stop_signal);
        signal(SIGTERM, startup_on_stop_signal);
    }
    // Taken before the ROM files are unpacked and the window opens, so a second copy ends without
    // doing either. Runs without a window take no lock and can go on beside a window run.
    if (window && !startup_lock_instance()) return 1;
    const char *folder = startup_program_folder();

    // The check and unpacking come first because the loaders read from the same "extracted"
    // folder; when they fail, the main program is not loaded at all.
    if (!rom_check_and_unpack("extracted", folder) ||
        !rom_load_main_program("extracted", board_boot_rom)) {
        // SDL allows this message box before SDL_Init, which matters because host_init is called
        // only later.
        if (window)
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, game_desc.title,
                                     rom_error_text[0] ? rom_error_text
                                     : "The game could not read its ROM files in extracted/ (see the log).",
                                     nullptr);
        return 1;
    }
    if (!rom_load_data_rom("extracted")) return 1;
    if (!window) link_startup();
    h8_board_init("extracted");
    geo_load_3d_roms("extracted");
    // The variable only has to exist: QP7_NO_RASTER=0 has the same effect as QP7_NO_RASTER=1.
    if (getenv("QP7_NO_RASTER")) render_set_soft_picture(0);

    if (window) {
        // startup_rewrite_args let only numbers and --fullscreen through, so any other word is a
        // scale. The last one counts: "--window 2 3" gives 3, and host_init gets 0 when there is
        // none.
        int scale = 0, fullscreen = 0;
        for (int i = 2; i < argc; i++) {
            if (strcmp(argv[i], "--fullscreen") == 0) fullscreen = 1;
            else scale = (int)strtol(argv[i], nullptr, 10);
        }
        if (!host_init(scale, fullscreen)) return 1;
        // The largest 64-bit value, in practice no limit.
        cpu_instruction_limit = ~0ull;
    }

    // "reset" is tested before snapshot names, so a snapshot called reset has to be given as
    // "./reset".
    if (window || strcmp(mode, "reset") == 0) {
        power_on();
    } else {
        status = snapshot_start(mode);
        if (status >= 0) return status;
    }
    fprintf(stderr, "[QP7] the lifted program returned to the host at %08X\n", cpu_pc);
    host_print_stats();
    return 0;
}
