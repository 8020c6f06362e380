// Device-read replay and device-access log of the board bus.
#include "core/board_iolog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/safe_file.h"

#include "core/cpu_hooks.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"

// Lookups answered and not answered from the recording; nothing is counted when no records are
// loaded.
uint64_t board_replay_hits;
uint64_t board_replay_misses;

// ---- replay ----

struct ReplayRecord {
    uint32_t address;
    uint32_t value;
    // Set once the record has answered a read, so that each record answers one read.
    int32_t used;
};

static std::vector<ReplayRecord> replay_records;
// Index of the first unused record; everything before it has been used.
static size_t replay_cursor;
// -1 until the environment is read, 0 with replay off, 1 once a file has been loaded.
int32_t board_replay_state = -1;

struct AddressRange {
    uint32_t first, last;
};

// Answered by the bus's own model: DIP word and serial registers, C422, the
// fixed values, the C417 and the two memory chips.
static const AddressRange replay_model_ranges[] = {
    {0x01000028, 0x0100002B}, {0x02000000, 0x02000009}, {0x06400000, 0x0640000F},
    {0x0C000004, 0x0C000019}, {0x0C400000, 0x0C400007}, {0x0E800000, 0x0E800000},
};
static const AddressRange replay_raster_range = {0x06820008, 0x0682000D};
static const AddressRange replay_dip_range = {0x0D000002, 0x0D000007};
static const AddressRange replay_c404_range = {0x06A08000, 0x06A087FF};

// Both ends are inclusive.
static bool in_range(const AddressRange &r, uint32_t a) { return a >= r.first && a <= r.last; }

bool board_replay_excluded(uint32_t address) {
    for (const AddressRange &r : replay_model_ranges)
        if (in_range(r, address)) return true;
    return false;
}

bool board_replay_excluded_raster(uint32_t address) {
    return in_range(replay_raster_range, address);
}

// Drops more than the two public tests cover: recorded reads of the DIP and serial registers and
// of the C404 window never enter the list either.
static bool replay_dropped(uint32_t address) {
    return board_replay_excluded(address) || board_replay_excluded_raster(address) ||
           in_range(replay_dip_range, address) || in_range(replay_c404_range, address);
}

// One record a line: TAG ADDRESS X VALUE X. Reading ends at the first line
// that is no such record, and the line says where and why.
static void replay_load() {
    // Set first, so that the early returns below leave replay off and the file is not tried again
    // on the next read.
    board_replay_state = 0;
    const char *path = getenv("QP7_ENV");
    if (!path) return;
    int err = 0;
    FILE *f = safe_file_open_read(path, "r", &err);
    if (!f) {
        fprintf(stderr, "[QP7] cannot open %s: %s\n", path, safe_file_error_text(err));
        return;
    }
    replay_records.reserve(4096);
    char line[256];
    size_t number = 0;
    bool piece = false;  // the last fgets ended inside a line
    while (fgets(line, sizeof line, f)) {
        // A last line without a newline still counts as whole, because the end of the file has
        // been reached.
        bool whole = strchr(line, '\n') != nullptr || feof(f);
        if (piece) {
            piece = !whole;
            continue;  // the rest of an over-long line, already reported
        }
        number++;
        if (!whole) {
            fprintf(stderr, "[QP7] %s line %zu is too long for a device read record: the rest of the file is "
                            "not read\n", path, number);
            break;
        }
        // Seven characters and the terminator, matching the width in the sscanf format below.
        char tag[8];
        unsigned address, third, value, fifth;
        const char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (!*p) continue;  // a blank line
        // All numbers are hexadecimal, and only the second and fourth fields are kept. The line "R
        // 04400010 2 1234 0" records value 0x1234 for address 0x04400010.
        if (sscanf(line, "%7s %x %x %x %x", tag, &address, &third, &value, &fifth) != 5) {
            fprintf(stderr, "[QP7] %s line %zu is not a device read record (TAG ADDRESS X VALUE X): the rest of "
                            "the file is not read\n", path, number);
            break;
        }
        if (replay_dropped(address)) continue;
        replay_records.push_back({address, value, 0});
    }
    // Must be tested before fclose, which ends the use of the stream.
    if (ferror(f)) fprintf(stderr, "[QP7] reading %s failed: %s\n", path, strerror(errno));
    fclose(f);
    fprintf(stderr, "[QP7] %zu device reads to replay from %s\n", replay_records.size(), path);
    // Also reached after a malformed line, so the records read before it are still replayed.
    board_replay_state = 1;
}

// Searches the 16 records from the cursor on, which tolerates reads arriving in a slightly
// different order than recorded. On false, the result is left untouched.
bool board_replay_lookup(uint32_t address, uint32_t *result) {
    if (board_replay_state != 1) {
        if (board_replay_state == 0) return false;
        // No second state test is needed: if loading failed the list is empty and the next check
        // returns.
        replay_load();
    }
    size_t n = replay_records.size();
    if (n == 0) return false;
    if (replay_cursor >= n) {
        board_replay_misses++;
        return false;
    }
    size_t end = replay_cursor + 16 < n ? replay_cursor + 16 : n;
    for (size_t i = replay_cursor; i < end; i++) {
        ReplayRecord &r = replay_records[i];
        if (r.used || r.address != address) continue;
        *result = r.value;
        // The cursor then passes all used records. With records A, B, C and reads in the order C,
        // A, B, it stays at 0, moves to 1, then jumps to 3.
        r.used = 1;
        while (replay_cursor < n && replay_records[replay_cursor].used) replay_cursor++;
        board_replay_hits++;
        return true;
    }
    board_replay_misses++;
    return false;
}

// State -1 makes the next lookup read QP7_ENV and its file again.
void board_replay_reset() {
    replay_records.clear();
    replay_records.shrink_to_fit();
    replay_cursor = 0;
    board_replay_state = -1;
    board_replay_hits = 0;
    board_replay_misses = 0;
}

// ---- access log ----

static FILE *iolog_file;
// Same three states as the replay: -1 not opened yet, 0 off, 1 writing.
int32_t board_iolog_state = -1;
static uint32_t iolog_from;
static uint64_t iolog_max;
static uint64_t iolog_lines;
static uint32_t iolog_skip[8];
static int iolog_skip_count;

static void iolog_open() {
    // Stays 0 if the variable is missing or the file cannot be opened, so the attempt is made
    // once.
    board_iolog_state = 0;
    const char *path = getenv("QP7_IOLOG");
    if (!path) return;
    iolog_file = fopen(path, "w");
    if (!iolog_file) {
        fprintf(stderr, "[QP7] cannot write %s: %s: no device-access log in this run\n", path, strerror(errno));
        return;
    }
    // With a full 1 MiB buffer, lines reach the file late; board_iolog_flush brings it up to date.
    setvbuf(iolog_file, nullptr, _IOFBF, 1 << 20);
    const char *s = getenv("QP7_IOLOG_FROM");
    iolog_from = s ? (uint32_t)strtoul(s, nullptr, 10) : 0;
    s = getenv("QP7_IOLOG_MAX");
    // Base 0 lets the limit be given as decimal or as hex with 0x; the starting frame above is
    // decimal only.
    iolog_max = s ? strtoull(s, nullptr, 0) : 2000000;
    iolog_skip_count = 0;
    s = getenv("QP7_IOLOG_SKIP");
    while (s && *s && iolog_skip_count < 8) {
        char *end;
        unsigned long a = strtoul(s, &end, 16);
        if (end == s) break;
        // An entry covers 16 bytes and ignores the top four address bits: 0D000004 skips
        // 0x0D000000 to 0x0D00000F, and 0x1D000000 to 0x1D00000F too.
        iolog_skip[iolog_skip_count++] = (uint32_t)a & 0x0FFFFFF0;
        // Steps over one separator of any kind, so a comma or a space works; at the end of the
        // string it stays on the terminator.
        s = *end ? end + 1 : end;
    }
    iolog_lines = 0;
    board_iolog_state = 1;
}

void board_iolog_write(const char *tag, uint32_t address, int32_t size, uint32_t value) {
    if (board_iolog_state == 0) return;
    if (board_iolog_state < 0) {
        iolog_open();
        if (!board_iolog_state) return;
    }
    if (board_frame_counter < iolog_from) return;
    uint32_t granule = address & 0x0FFFFFF0;
    for (int i = 0; i < iolog_skip_count; i++)
        if (iolog_skip[i] == granule) return;
    // The trace calls come before the line limit, so they go on after the file has stopped
    // growing, but skipped addresses and early frames do not reach them.
    cpu_trace("IO", address);
    cpu_trace("CY", (uint32_t)cpu_cycle_now());
    // With a limit of 3, counts 0, 1 and 2 are written and the fourth access returns here.
    if (iolog_lines++ >= iolog_max) return;
    uint32_t line = vid_raster_line();
    fprintf(iolog_file, "%u %s %08X %d %08X pc %08X line %u cyc %llu\n", board_frame_counter,
            tag, address, size, value, cpu_pc, line, (unsigned long long)cpu_cycle_now());
}

void board_iolog_flush() {
    if (iolog_file) fflush(iolog_file);
}

// The next logged access opens the log again in write mode, which empties the file if the path is
// unchanged.
void board_iolog_reset() {
    if (iolog_file) fclose(iolog_file);
    iolog_file = nullptr;
    board_iolog_state = -1;
}
