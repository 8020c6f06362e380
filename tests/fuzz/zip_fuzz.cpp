// libFuzzer target for the zip reader: any input is read as a zip and
// unpacked into a scratch folder. Besides the sanitizers it checks that the
// call's result is in range and that the folder only ever holds files under
// the table's own names, each at its row's exact size.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gamedata/zip_reader.h"

static void flip_first(uint8_t *data, uint32_t size) {
    if (size) data[0] ^= 0x5A;
}

static const RomEntry fuzz_table[] = {
    {"a.bin", 16, nullptr, nullptr, 0, 0, nullptr},
    {"b.bin", 64, "dir/b.bin", "b-alt.bin", 0, 0, nullptr},
    {"c.bin", 300, nullptr, "c-var.bin", 0x1B4A6E2Fu, 0x7C35D9F0u, flip_first},
    {"d.bin", 22, nullptr, nullptr, 0x41D912FFu, 0, nullptr},
};
static constexpr int32_t ROWS = (int32_t)(sizeof fuzz_table / sizeof fuzz_table[0]);
static char folder[64];

static void clear_folder();

static void remove_folder() {
    clear_folder();
    rmdir(folder);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    snprintf(folder, sizeof folder, "/tmp/qp7-zipfuzz-%d", (int)getpid());
    mkdir(folder, 0755);
    atexit(remove_folder);
    // The reader's progress lines would drown the fuzzer's own output.
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

static void clear_folder() {
    for (const RomEntry &e : fuzz_table) {
        char path[128];
        snprintf(path, sizeof path, "%s/%s", folder, e.name);
        unlink(path);
    }
}

static void check_folder() {
    DIR *d = opendir(folder);
    if (!d) abort();
    while (struct dirent *ent = readdir(d)) {
        if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, "..")) continue;
        const RomEntry *row = nullptr;
        for (const RomEntry &e : fuzz_table)
            if (!strcmp(e.name, ent->d_name)) row = &e;
        if (!row) abort();  // a file under some other name
        char path[128];
        snprintf(path, sizeof path, "%s/%s", folder, ent->d_name);
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != row->size) abort();
    }
    closedir(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    clear_folder();
    char reason[300];
    reason[0] = 0;
    int32_t got = zip_extract_roms(data, size, "fuzz.zip", folder, fuzz_table, ROWS, reason, sizeof reason, 0);
    if (got < -1 || got > ROWS) abort();
    if (got < 0 && !reason[0]) abort();
    if (strlen(reason) >= sizeof reason) abort();
    for (int r = 0; r < ROWS; r++)
        if (strnlen(zip_rom_reasons[r], ZIP_REASON_SIZE) >= ZIP_REASON_SIZE) abort();
    check_folder();
    return 0;
}
