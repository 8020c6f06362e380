// Safe replacing and reading of files from outside.
#include "base/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Bounds the walk along a chain, so two links that point at each other end in a refusal and not in
// an endless loop.
constexpr int kMaxLinks = 40;
uint32_t temp_counter;  // names made by this process

void set_text(char *out, size_t size, const char *text) {
    snprintf(out, size, "%s", text);
}

// The 0 is the failure value of the public functions, so a caller can record the reason and leave
// in one statement.
int fail(SafeFileResult *r, SafeFileStage stage, int err) {
    r->stage = stage;
    r->err = err;
    return 0;
}

// Writes all bytes, going on after short writes and interrupted calls.
bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller to report;
            // going on could loop forever.
            errno = EIO;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

// Stops at the first name that is no link or does not exist, so a dangling link yields the name it
// points at.
int safe_file_target(const char *path, char *out, size_t out_size) {
    char cur[1100], link[1100];
    if (snprintf(cur, sizeof cur, "%s", path) >= (int)sizeof cur) return 0;
    for (int hop = 0;; hop++) {
        struct stat st;
        if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hop >= kMaxLinks) return 0;
        ssize_t n = readlink(cur, link, sizeof link - 1);
        // readlink adds no closing zero and cuts a long target without an error, so a result that
        // fills the buffer is taken as cut and refused.
        if (n < 0 || (size_t)n >= sizeof link - 1) return 0;
        link[n] = 0;
        if (link[0] == '/') {
            memcpy(cur, link, (size_t)n + 1);
        } else {
            // Relative to the folder that holds the link.
            char *slash = strrchr(cur, '/');
            // Keeps the folder part with its slash: for "saves/a.cfg" linking to "b.cfg", keep is
            // 6 and the result is "saves/b.cfg". Without a slash the link's text replaces the
            // whole name.
            size_t keep = slash ? (size_t)(slash - cur) + 1 : 0;
            if (keep + (size_t)n >= sizeof cur) return 0;
            memcpy(cur + keep, link, (size_t)n + 1);
        }
    }
    if (strlen(cur) >= out_size) return 0;
    memcpy(out, cur, strlen(cur) + 1);
    return 1;
}

// Does the work of both public functions; follow decides whether a link is written behind or
// replaced itself. The temporary file lies beside the target because rename works only within one
// file system.
static int replace(const char *path, const void *data, size_t size, SafeFileResult *result, bool follow) {
    SafeFileResult local;
    SafeFileResult *r = result ? result : &local;
    r->stage = SAFE_FILE_OK;
    r->err = 0;
    set_text(r->target, sizeof r->target, path);
    snprintf(r->temp, sizeof r->temp, "%s.tmp-*", path);
    if (follow && !safe_file_target(path, r->target, sizeof r->target)) return fail(r, SAFE_FILE_LINKS, ELOOP);
    // Without follow, r->target holds the path as set_text cut it, so a path that is too long has
    // to be refused before that name is used.
    if (strlen(path) >= sizeof r->target) return fail(r, SAFE_FILE_LINKS, ENAMETOOLONG);

    struct stat st;
    bool existed;
    if (follow) {
        existed = stat(r->target, &st) == 0;
        if (existed && !S_ISREG(st.st_mode)) return fail(r, SAFE_FILE_NOT_REGULAR, 0);
    } else {
        // The name itself is replaced, whatever it is; only a regular file
        // passes its permissions on.
        existed = lstat(r->target, &st) == 0 && S_ISREG(st.st_mode);
    }

    // A name of this process's own: "<target>.tmp-<pid>-<n>", created only
    // when nothing of that name exists (a link there is not followed).
    int fd = -1;
    // EEXIST means the name is taken, perhaps by a file of an earlier process with the same id, so
    // the next number is tried. Any other error ends the search at once.
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        int n = snprintf(r->temp, sizeof r->temp, "%s.tmp-%ld-%u", r->target, (long)getpid(),
                         (unsigned)temp_counter++);
        if (n < 0 || (size_t)n >= sizeof r->temp) return fail(r, SAFE_FILE_CREATE, ENAMETOOLONG);
        fd = open(r->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            int e = errno;
            snprintf(r->temp, sizeof r->temp, "%s.tmp-*", r->target);
            return fail(r, SAFE_FILE_CREATE, e);
        }
    }
    if (fd < 0) return fail(r, SAFE_FILE_CREATE, EEXIST);

    bool ok = true;
    int err = 0;
    // The umask has already trimmed the mode given to open, so the old file's permission bits are
    // set explicitly, before the new file takes over the name.
    if (existed && fchmod(fd, st.st_mode & 07777) != 0) ok = false, err = errno;
    if (ok && !write_all(fd, (const uint8_t *)data, size)) ok = false, err = errno;
    // The bytes must be on the disk before the rename; otherwise a crash could leave the name on
    // an empty or partial file.
    if (ok && fsync(fd) != 0) ok = false, err = errno;
    // Runs after a failure too, so the descriptor is released, but its own error counts only when
    // no earlier one is recorded.
    if (close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) {
        unlink(r->temp);
        return fail(r, SAFE_FILE_WRITE, err);
    }
    if (rename(r->temp, r->target) != 0) {
        err = errno;
        unlink(r->temp);
        return fail(r, SAFE_FILE_RENAME, err);
    }
    return 1;
}

int safe_file_replace(const char *path, const void *data, size_t size, SafeFileResult *result) {
    return replace(path, data, size, result, true);
}

int safe_file_replace_name(const char *path, const void *data, size_t size, SafeFileResult *result) {
    return replace(path, data, size, result, false);
}

// A decimal number as this program writes it: 1 to 10 digits, no leading
// zero unless it is "0", at most `max`. Returns the first character after it.
static const char *plain_number(const char *p, unsigned long long max, unsigned long long *out) {
    const char *start = p;
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9' && p - start < 10) v = v * 10 + (unsigned)(*p++ - '0');
    size_t n = (size_t)(p - start);
    // The loop stops after ten digits, so v cannot overflow. An eleventh digit, or a leading zero
    // as in "007", is refused because this program never writes such a number.
    if (n == 0 || (*p >= '0' && *p <= '9') || (n > 1 && *start == '0') || v > max) return nullptr;
    *out = v;
    return p;
}

// The process id in "<base>.tmp-<pid>-<n>", or 0 when the name is not of
// that form.
static long leftover_pid(const char *name, const char *base, size_t base_len) {
    // With the base "game.cfg", the name "game.cfg.tmp-1234-0" gives 1234. The 5 is the length of
    // ".tmp-".
    if (strncmp(name, base, base_len) != 0 || strncmp(name + base_len, ".tmp-", 5) != 0) return 0;
    unsigned long long pid, n;
    const char *p = plain_number(name + base_len + 5, 0x7FFFFFFF, &pid);
    if (!p || *p != '-') return 0;
    p = plain_number(p + 1, 0xFFFFFFFF, &n);
    // Nothing may follow the second number, so "game.cfg.tmp-1234-0.bak" is not taken for a
    // leftover.
    if (!p || *p) return 0;
    return (long)pid;
}

int safe_file_remove_leftovers(const char *path) {
    char target[1100];
    if (!path || !path[0] || !safe_file_target(path, target, sizeof target)) return 0;
    char folder[1100];
    const char *base = target;
    if (const char *slash = strrchr(target, '/')) {
        size_t k = (size_t)(slash - target);
        if (k == 0) k = 1;  // the root folder
        memcpy(folder, target, k);
        folder[k] = 0;
        base = slash + 1;
    } else {
        strcpy(folder, ".");
    }
    size_t base_len = strlen(base);
    // A path that ends in a slash names no file, so there is nothing to look for.
    if (base_len == 0) return 0;
    int dir_fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    // On success the stream owns dir_fd and closedir closes it; only on failure is it closed by
    // hand. Until then it also serves fstatat and unlinkat, which keeps them in the folder being
    // read.
    DIR *dir = fdopendir(dir_fd);
    if (!dir) {
        close(dir_fd);
        return 0;
    }
    int removed = 0;
    long self = (long)getpid();
    while (dirent *e = readdir(dir)) {
        long pid = leftover_pid(e->d_name, base, base_len);
        if (pid <= 0 || pid == self) continue;
        struct stat st;
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Only a process that is gone: one that runs (or that this user may
        // not signal) keeps its file.
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        if (unlinkat(dir_fd, e->d_name, 0) == 0) removed++;
    }
    closedir(dir);
    return removed;
}

// Creating, writing and renaming leave an errno for strerror. The other stages get fixed texts,
// since "not a regular file" comes with an err of 0.
const char *safe_file_reason(const SafeFileResult *r) {
    switch (r->stage) {
    case SAFE_FILE_OK: return "no error";
    case SAFE_FILE_NOT_REGULAR: return "not a regular file";
    case SAFE_FILE_LINKS: return "too many levels of symbolic links, or a name too long";
    default: return strerror(r->err);
    }
}

FILE *safe_file_open_read(const char *path, const char *mode, int *err) {
    int dummy;
    if (!err) err = &dummy;
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    // The check is made on the open descriptor, so the file checked is the very file read later,
    // even if the name is replaced meanwhile.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *err = errno;
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = SAFE_FILE_ENOTREG;
        close(fd);
        return nullptr;
    }
    // The flag was needed only for the open, so the caller gets a descriptor in ordinary blocking
    // mode.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Once this succeeds, the caller's fclose also closes fd; after a failure it still has to be
    // closed here.
    FILE *f = fdopen(fd, mode);
    if (!f) {
        *err = errno;
        close(fd);
        return nullptr;
    }
    *err = 0;
    return f;
}

const char *safe_file_error_text(int err) {
    // The code is -1, which is no errno value, so it is caught before strerror.
    return err == SAFE_FILE_ENOTREG ? "not a regular file" : strerror(err);
}
