// Safe replacing and reading of files from outside.
#include "base/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxLinks = 40;
uint32_t temp_counter;  // names made by this process

void set_text(char *out, size_t size, const char *text) {
    snprintf(out, size, "%s", text);
}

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
            errno = EIO;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

int safe_file_target(const char *path, char *out, size_t out_size) {
    char cur[1100], link[1100];
    if (snprintf(cur, sizeof cur, "%s", path) >= (int)sizeof cur) return 0;
    for (int hop = 0;; hop++) {
        struct stat st;
        if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hop >= kMaxLinks) return 0;
        ssize_t n = readlink(cur, link, sizeof link - 1);
        if (n < 0 || (size_t)n >= sizeof link - 1) return 0;
        link[n] = 0;
        if (link[0] == '/') {
            memcpy(cur, link, (size_t)n + 1);
        } else {
            // Relative to the folder that holds the link.
            char *slash = strrchr(cur, '/');
            size_t keep = slash ? (size_t)(slash - cur) + 1 : 0;
            if (keep + (size_t)n >= sizeof cur) return 0;
            memcpy(cur + keep, link, (size_t)n + 1);
        }
    }
    if (strlen(cur) >= out_size) return 0;
    memcpy(out, cur, strlen(cur) + 1);
    return 1;
}

static int replace(const char *path, const void *data, size_t size, SafeFileResult *result, bool follow) {
    SafeFileResult local;
    SafeFileResult *r = result ? result : &local;
    r->stage = SAFE_FILE_OK;
    r->err = 0;
    set_text(r->target, sizeof r->target, path);
    snprintf(r->temp, sizeof r->temp, "%s.tmp-*", path);
    if (follow && !safe_file_target(path, r->target, sizeof r->target)) return fail(r, SAFE_FILE_LINKS, ELOOP);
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
    if (existed && fchmod(fd, st.st_mode & 07777) != 0) ok = false, err = errno;
    if (ok && !write_all(fd, (const uint8_t *)data, size)) ok = false, err = errno;
    if (ok && fsync(fd) != 0) ok = false, err = errno;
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
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
    return err == SAFE_FILE_ENOTREG ? "not a regular file" : strerror(err);
}
