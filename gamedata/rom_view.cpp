// ROM file views: a private read-only mapping of a regular file, filled in
// at once; a file that cannot be mapped (a pipe, a system without the
// call) is read instead.
#include "gamedata/rom_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#if !defined(MAP_POPULATE)
#define MAP_POPULATE 0
#endif

int rom_view_open(RomView *v, const char *path, size_t bytes) {
    *v = RomView{};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t len = (uint64_t)st.st_size < bytes ? (size_t)st.st_size : bytes;
        void *m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (m != MAP_FAILED) {
            close(fd);
            v->map = m;
            v->map_len = len;
            v->data = (const uint8_t *)m;
            v->size = len;
            return 1;
        }
    }
    // Read: as much as there is, up to `bytes`.
    v->owned = bytes ? (uint8_t *)malloc(bytes) : nullptr;
    size_t got = 0;
    while (v->owned && got < bytes) {
        const ssize_t n = read(fd, v->owned + got, bytes - got);
        if (n < 0) {
            // An interrupted read goes on; another failure ends the file.
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        got += (size_t)n;
    }
    close(fd);
    v->data = v->owned;
    v->size = got;
    return 1;
}

void rom_view_close(RomView *v) {
    if (v->map) munmap(v->map, v->map_len);
    free(v->owned);
    *v = RomView{};
}
