// Recording of the run-time entry points for the translator.
#include "core/cpu_entry_record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_interp.h"

// Reads the output path once and appends the interpreter's entry list at most once per process,
// whether an explicit call or the exit handler comes first.
static const char *record_path;
static bool record_read, record_done;

static void record_at_exit() { cpu_entry_record_write(); }

void cpu_entry_record_init() {
    if (record_read) return;
    record_read = true;
    const char *p = getenv("QP7_XLAT_RECORD");
    // An empty value counts as unset.
    record_path = p && *p ? p : nullptr;
    if (record_path) atexit(record_at_exit);
}

void cpu_entry_record_write() {
    // Covers a call that comes before the init.
    if (!record_read) cpu_entry_record_init();
    if (!record_path || record_done) return;
    // Set before the open, so a failed attempt is not repeated at exit.
    record_done = true;
    FILE *f = fopen(record_path, "a");
    if (!f) {
        fprintf(stderr, "[XLAT] cannot write %s: %s\n", record_path, strerror(errno));
        return;
    }
    for (uint32_t i = 0; i < cpu_interp_entry_count(); i++) {
        int start;
        uint32_t a = cpu_interp_entry(i, &start);
        fprintf(f, "%08X %d\n", a, start);
    }
    if (ferror(f) | (fclose(f) != 0)) fprintf(stderr, "[XLAT] cannot write %s: %s\n", record_path, strerror(errno));
}
