// The game's backup RAM (board RAM slot 0, 64 KiB) kept in a file between
// runs: "QP7BKUP1", the data in board order, and the big-endian byte sum.
// Saves go through a temporary file beside the backup file that is put in
// place with rename (base/safe_file), so the file under the backup name is
// always a whole old or a whole new one; a backup name that is a symbolic
// link is saved behind the link. A file that is there but was not loaded
// (damaged, or not a backup file) is moved aside before the first save, and
// one that cannot be read turns saving off: no file is ever lost.
#include "core/nv_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_exceptions.h"
#include "base/safe_file.h"
#include "base/instance.h"
#include "gamedata/game_desc.h"

namespace {

constexpr uint32_t kBackupBase = 0x06000000;
constexpr size_t kBackupSize = 0x10000;
constexpr size_t kFileSize = 8 + kBackupSize + 4;
constexpr char kMagic[8] = {'Q', 'P', '7', 'B', 'K', 'U', 'P', '1'};

char default_name[64];
const char *nv_path = nullptr;       // none: this run keeps no backup file
int32_t nv_saving = 0;
bool nv_move_aside = false;          // the file at nv_path is kept: move it before saving
uint8_t *nv_ram = nullptr;           // the backup RAM inside the board
uint8_t nv_last_saved[kBackupSize];
uint8_t nv_read_buf[kBackupSize];
uint8_t nv_file_buf[kFileSize];

uint32_t byte_sum(const uint8_t *p) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kBackupSize; i++) sum += p[i];
    return sum;
}

// Reads and checks one opened file; loads it when it is good. False when the
// file was not ours and was ignored.
bool load_from(FILE *f, const char *name) {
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
    return ok;
}

// Moves the kept file behind nv_path to "<file>.bad", or "<file>.bad2",
// ".bad3" ... when that exists; never over an existing name.
bool move_aside() {
    char target[1100], bad[1200];
    if (!safe_file_target(nv_path, target, sizeof target)) {
        fprintf(stderr, "[NV] cannot move %s aside: too many levels of symbolic links\n", nv_path);
        return false;
    }
    for (int n = 1; n < 1000; n++) {
        if (n == 1) snprintf(bad, sizeof bad, "%s.bad", target);
        else snprintf(bad, sizeof bad, "%s.bad%d", target, n);
        if (link(target, bad) == 0) {
            if (unlink(target) != 0) {
                int e = errno;
                unlink(bad);
                fprintf(stderr, "[NV] cannot move %s aside: %s\n", target, strerror(e));
                return false;
            }
        } else if (errno == EEXIST) {
            continue;
        } else {
            // No hard links here: rename, after making sure the name is free.
            struct stat st;
            if (lstat(bad, &st) == 0) continue;
            if (rename(target, bad) != 0) {
                fprintf(stderr, "[NV] cannot move %s aside: %s\n", target, strerror(errno));
                return false;
            }
        }
        fprintf(stderr, "[NV] %s was not loaded: kept as %s\n", target, bad);
        return true;
    }
    fprintf(stderr, "[NV] cannot move %s aside: no free name\n", target);
    return false;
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
    if (int n = safe_file_remove_leftovers(nv_path))
        fprintf(stderr, "[NV] removed %d temporary file%s left beside %s by runs that ended\n", n, n == 1 ? "" : "s",
                nv_path);
    nv_ram = board_vram_ptr(kBackupBase);
    if (!nv_ram) return;
    nv_saving = 1;
    nv_move_aside = false;

    int err = 0;
    FILE *f = safe_file_open_read(nv_path, "rb", &err);
    if (f) {
        nv_move_aside = !load_from(f, nv_path);
        return;
    }
    memcpy(nv_last_saved, nv_ram, kBackupSize);
    if (err != ENOENT && err != ENOTDIR) {
        // There, but not readable: never replace what could not be looked at.
        fprintf(stderr, "[NV] cannot read %s: %s: the backup RAM starts blank and is not saved in this run\n",
                nv_path, safe_file_error_text(err));
        nv_saving = 0;
        return;
    }
    if (!env && host_instance_suffix()[0]) {
        char first[64];
        snprintf(first, sizeof first, "%s_backup.nv", game_desc.short_name);
        f = safe_file_open_read(first, "rb", &err);
        if (f) {
            fprintf(stderr, "[NV] no %s yet: starting from %s\n", nv_path, first);
            load_from(f, first);
            return;
        }
    }
    fprintf(stderr, "[NV] no %s yet: the backup RAM starts blank (the game sets its defaults)\n",
            nv_path);
}

void nv_save() {
    if (!nv_saving || cpu_no_save || memcmp(nv_ram, nv_last_saved, kBackupSize) == 0) return;

    if (nv_move_aside) {
        if (!move_aside()) {
            fprintf(stderr, "[NV] the backup RAM is not saved in this run\n");
            nv_saving = 0;
            return;
        }
        nv_move_aside = false;
    }
    uint32_t sum = byte_sum(nv_ram);
    memcpy(nv_file_buf, kMagic, 8);
    memcpy(nv_file_buf + 8, nv_ram, kBackupSize);
    uint8_t *s = nv_file_buf + 8 + kBackupSize;
    s[0] = (uint8_t)(sum >> 24);
    s[1] = (uint8_t)(sum >> 16);
    s[2] = (uint8_t)(sum >> 8);
    s[3] = (uint8_t)sum;

    static SafeFileResult r;
    if (!safe_file_replace(nv_path, nv_file_buf, kFileSize, &r)) {
        switch (r.stage) {
        case SAFE_FILE_WRITE:
            // The next call tries again.
            fprintf(stderr, "[NV] writing %s failed: %s\n", r.temp, safe_file_reason(&r));
            break;
        case SAFE_FILE_RENAME:
            fprintf(stderr, "[NV] cannot replace %s: %s\n", nv_path, safe_file_reason(&r));
            break;
        case SAFE_FILE_CREATE:
            fprintf(stderr, "[NV] cannot write %s: %s\n", r.temp, safe_file_reason(&r));
            nv_saving = 0;
            break;
        default:
            fprintf(stderr, "[NV] cannot replace %s: %s\n", nv_path, safe_file_reason(&r));
            nv_saving = 0;
            break;
        }
        return;
    }
    memcpy(nv_last_saved, nv_ram, kBackupSize);
    fprintf(stderr, "[NV] backup RAM saved to %s\n", nv_path);
}
