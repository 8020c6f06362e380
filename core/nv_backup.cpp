// The game's backup RAM (board RAM slot 0, 64 KiB) kept in a file between
// runs: "QP7BKUP1", the data in board order, and the big-endian byte sum.
// Saves go to "<path>.tmp" first and are put in place with rename, so the
// file under the backup name is always a whole old or a whole new one.
#include "core/nv_backup.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_exceptions.h"
#include "core/startup.h"
#include "gamedata/game_desc.h"

namespace {

constexpr uint32_t kBackupBase = 0x06000000;
constexpr size_t kBackupSize = 0x10000;
constexpr char kMagic[8] = {'Q', 'P', '7', 'B', 'K', 'U', 'P', '1'};
constexpr size_t kTempNameSize = 1100;

char default_name[64];
const char *nv_path = nullptr;       // none: this run keeps no backup file
int32_t nv_saving = 0;
uint8_t *nv_ram = nullptr;           // the backup RAM inside the board
uint8_t nv_last_saved[kBackupSize];
uint8_t nv_read_buf[kBackupSize];

uint32_t byte_sum(const uint8_t *p) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBackupSize; i++) sum += p[i];
    return sum;
}

// Reads and checks one opened file; loads it when it is good.
void load_from(FILE *f, const char *name) {
    char magic[8];
    uint8_t sum_be[4];
    bool ok = fread(magic, 1, 8, f) == 8 && fread(nv_read_buf, 1, kBackupSize, f) == kBackupSize &&
              fread(sum_be, 1, 4, f) == 4;
    fclose(f);
    if (ok) {
        uint32_t sum = (uint32_t)sum_be[0] << 24 | (uint32_t)sum_be[1] << 16 |
                       (uint32_t)sum_be[2] << 8 | sum_be[3];
        ok = memcmp(magic, kMagic, 8) == 0 && sum == byte_sum(nv_read_buf);
    }
    if (ok) {
        memcpy(nv_ram, nv_read_buf, kBackupSize);
        memcpy(nv_last_saved, nv_read_buf, kBackupSize);
        fprintf(stderr, "[NV] backup RAM loaded from %s\n", name);
    } else {
        fprintf(stderr, "[NV] %s is damaged or not ours: ignored (the backup RAM starts blank)\n",
                name);
        memcpy(nv_last_saved, nv_ram, kBackupSize);
    }
}

}  // namespace

void nv_load(bool window_exists) {
    snprintf(default_name, sizeof default_name, "%s%s_backup.nv", game_desc.short_name,
             host_instance_suffix());
    const char *env = getenv("QP7_BACKUP");
    if (env && env[0]) {
        nv_path = strdup(env);
        if (!nv_path) return;
    } else if (window_exists) {
        nv_path = default_name;
    } else {
        return;
    }
    nv_ram = board_vram_ptr(kBackupBase);
    if (!nv_ram) return;
    nv_saving = 1;

    FILE *f = fopen(nv_path, "rb");
    if (f) {
        load_from(f, nv_path);
        return;
    }
    if (!env && host_instance_suffix()[0]) {
        char first[64];
        snprintf(first, sizeof first, "%s_backup.nv", game_desc.short_name);
        f = fopen(first, "rb");
        if (f) {
            fprintf(stderr, "[NV] no %s yet: starting from %s\n", nv_path, first);
            load_from(f, first);
            return;
        }
    }
    fprintf(stderr, "[NV] no %s yet: the backup RAM starts blank (the game sets its defaults)\n",
            nv_path);
    memcpy(nv_last_saved, nv_ram, kBackupSize);
}

void nv_save() {
    if (!nv_saving || cpu_no_save || memcmp(nv_ram, nv_last_saved, kBackupSize) == 0) return;

    char tmp[kTempNameSize];
    int len = snprintf(tmp, sizeof tmp, "%s.tmp", nv_path);
    if (len < 0 || (size_t)len >= sizeof tmp) {
        // A cut name could be some other file: never write to it.
        fprintf(stderr, "[NV] cannot write %s.tmp\n", nv_path);
        nv_saving = 0;
        return;
    }
    FILE *f = fopen(tmp, "wb");
    if (!f) {
        fprintf(stderr, "[NV] cannot write %s\n", tmp);
        nv_saving = 0;
        return;
    }
    uint32_t sum = byte_sum(nv_ram);
    uint8_t sum_be[4] = {(uint8_t)(sum >> 24), (uint8_t)(sum >> 16), (uint8_t)(sum >> 8),
                         (uint8_t)sum};
    bool ok = fwrite(kMagic, 1, 8, f) == 8 && fwrite(nv_ram, 1, kBackupSize, f) == kBackupSize &&
              fwrite(sum_be, 1, 4, f) == 4;
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        remove(tmp);
        fprintf(stderr, "[NV] writing %s failed\n", tmp);
        return;
    }
    if (rename(tmp, nv_path) != 0) {
        fprintf(stderr, "[NV] cannot replace %s\n", nv_path);
        return;
    }
    memcpy(nv_last_saved, nv_ram, kBackupSize);
    fprintf(stderr, "[NV] backup RAM saved to %s\n", nv_path);
}
