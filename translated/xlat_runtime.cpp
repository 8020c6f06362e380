// Translated programs in the dispatcher. A selected program's tables are
// searched first; an address they lack goes to the interpreter, which logs
// one line for each routine it takes over.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "core/board_bus.h"
#include "core/cpu_interp.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "translated/xlat.h"
#include "translated/xlat_rt.h"

// Keeps the registered program tables, selects one by name and installs xlat_lookup as the hook
// that turns a target address into a translated routine. A lookup first settles any pending
// checksum of the selected program's image, then searches its address table, and on a miss
// prepares the interpreter and returns null. The selection and the hook are set and cleared
// together in xlat_select, and a program must be registered before it can be selected by name.
static const int XLAT_MAX_PROGRAMS = 64;
static const XlatProgram *programs[XLAT_MAX_PROGRAMS];
static int program_count;
static const XlatProgram *current;
uint32_t xlat_origin;
int xlat_discover;

// Routines the interpreter took over, by first address (logged once each).
static uint32_t *fallback_seen;
static uint32_t fallback_count, fallback_cap;

static bool fallback_logged(uint32_t first) {
    for (uint32_t i = 0; i < fallback_count; i++)
        if (fallback_seen[i] == first) return true;
    if (fallback_count == fallback_cap) {
        uint32_t cap = fallback_cap ? fallback_cap * 2 : 64;
        uint32_t *p = (uint32_t *)realloc(fallback_seen, cap * sizeof *p);
        // A failed realloc leaves the old array valid, so nothing recorded is lost; answering true
        // merely keeps the caller from logging.
        if (!p) return true;
        fallback_seen = p;
        fallback_cap = cap;
    }
    fallback_seen[fallback_count++] = first;
    return false;
}

// Binary search, so the address table must be in ascending order; current must not be null. The
// bounds are signed so that hi can reach -1, which ends the loop for an empty table or a target
// below the first address.
static CpuRoutine xlat_lookup_quiet(uint32_t target) {
    const XlatProgram *p = current;
    int32_t lo = 0, hi = (int32_t)p->insn_count - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        uint32_t a = p->addr[mid];
        if (a > target) hi = mid - 1;
        else if (a == target) return p->routines[p->routine[mid]];
        else lo = mid + 1;
    }
    return nullptr;
}

uint32_t xlat_checksum(const uint8_t *data, size_t size) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (size) {
        // crc32 takes its length as a uInt, so larger data goes in pieces of at most 1 GiB: 2.5
        // GiB runs as 1, 1 and 0.5.
        uInt n = size > (1u << 30) ? (1u << 30) : (uInt)size;
        c = crc32(c, data, n);
        data += n;
        size -= n;
    }
    return (uint32_t)c;
}

// Checks still to make against the selected program's image.
static bool rom_unchecked, main_unchecked;

// The program ROM at the first dispatch, the main program's code range at
// the first dispatch into it: 0 (and the interpreter from here on) when
// either is not what the routines were made from.
static bool image_matches(uint32_t target) {
    const XlatProgram *p = current;
    if (rom_unchecked) {
        // Cleared before the comparison, so the checksum is computed once per selection.
        rom_unchecked = false;
        uint32_t c = xlat_checksum(board_boot_rom, game_desc.boot_rom_size);
        if (c != p->rom_crc) {
            fprintf(stderr,
                    "[XLAT] the translated code was made from a program ROM with checksum %08X; this ROM set's is "
                    "%08X: interpreting the whole run\n",
                    p->rom_crc, c);
            xlat_select(nullptr);
            return false;
        }
    }
    // The unsigned subtraction wraps for a target below CPU_MAIN_FIRST, so one comparison tests
    // both ends of the range.
    if (main_unchecked && target - CPU_MAIN_FIRST <= CPU_MAIN_LAST - CPU_MAIN_FIRST) {
        main_unchecked = false;
        uint32_t c = xlat_checksum(cpu_ram + (CPU_MAIN_FIRST & 0x0FFFFFFF), CPU_MAIN_LAST - CPU_MAIN_FIRST + 4);
        if (c != p->main_crc) {
            fprintf(stderr,
                    "[XLAT] the translated code was made from a main program with checksum %08X; the one in RAM is "
                    "%08X: interpreting the rest of the run\n",
                    p->main_crc, c);
            xlat_select(nullptr);
            return false;
        }
    }
    return true;
}

CpuRoutine xlat_lookup(uint32_t target) {
    // image_matches clears current on a mismatch, so the search below, which dereferences it, must
    // not be reached then.
    if (__builtin_expect(rom_unchecked | main_unchecked, 0) && !image_matches(target)) return nullptr;
    if (CpuRoutine r = xlat_lookup_quiet(target)) return r;
    // The interpreter runs it; one line for each new routine it takes over.
    if (cpu_interp_prepare(target)) {
        int32_t l = 0, h = (int32_t)cpu_insn_count - 1;
        while (l <= h) {
            int32_t mid = (l + h) / 2;
            uint32_t a = cpu_insn_addr_table[mid];
            if (a > target) h = mid - 1;
            else if (a == target) {
                // Logged by the routine's first address, so entering one routine at two different
                // addresses gives one line.
                uint32_t first = cpu_routine_first(cpu_insn_routine_index[mid]);
                if (!fallback_logged(first))
                    fprintf(stderr, "[XLAT] no translation for the routine at %08X (entered at %08X): interpreting it\n",
                            first, target);
                break;
            } else l = mid + 1;
        }
    }
    return nullptr;
}

void xlat_register(const XlatProgram *program) {
    if (program_count < XLAT_MAX_PROGRAMS) programs[program_count++] = program;
    // Only the pointer is stored, so the tables must outlive their registration. A later autostart
    // program replaces an earlier selection.
    if (program->autostart) xlat_select(program->name);
}

int xlat_select(const char *name) {
    // Cleared first, so a null or unknown name leaves no translations in use.
    current = nullptr;
    cpu_translated_lookup = nullptr;
    for (int i = 0; name && i < program_count; i++) {
        if (strcmp(programs[i]->name, name) == 0) {
            current = programs[i];
            // Armed again at each selection; the checksums then run at the next lookups rather
            // than here.
            rom_unchecked = true;
            main_unchecked = current->has_main != 0;
            cpu_translated_lookup = xlat_lookup;
            return 1;
        }
    }
    return 0;
}

const XlatProgram *xlat_current() { return current; }

void xlat_dispatch_tail(uint32_t target) { cpu_dispatch(target, xlat_origin); }

void xlat_no_insn(uint32_t origin, uint32_t target) {
    cpu_report_trap(origin, target, "jump to an address that is no known instruction");
}

static void discover(uint32_t target, int how) {
    // The quiet search neither logs, prepares the interpreter nor runs the image checks. The how
    // value is -1 for a jump and -2 for a call.
    if (current && !xlat_lookup_quiet(target)) cpu_interp_discover(target, how);
}

void xlat_jump(uint32_t target) {
    discover(target, -1);
    cpu_dispatch(target, xlat_origin);
}

void xlat_call(uint32_t target, uint32_t origin) {
    discover(target, -2);
    cpu_dispatch_call(target, origin);
}

uint32_t xlat_eret_target;

int xlat_eret() {
    if (cpu_eret_unwind(&xlat_eret_target)) return 1;
    cpu_trace("ERET-JUMP", xlat_eret_target);
    return 0;
}
