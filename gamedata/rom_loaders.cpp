// Exact-size ROM file reader and the three program loaders.
#include "gamedata/rom_loaders.h"

#include <cerrno>
#include <cstdio>

#include "base/safe_file.h"

#include "gamedata/game_desc.h"

// Reads ROM files by exact length and passes the three program requests on to the callbacks in
// game_desc, which in turn use rom_read_exact for their files.
bool rom_read_exact(const char *folder, const char *name, uint8_t *buffer, size_t size) {
    char path[1024];
    int n = snprintf(path, sizeof path, "%s/%s", folder, name);
    // Preset for a path that does not fit, where no open is tried and nothing else would set the
    // error.
    int err = ENAMETOOLONG;
    FILE *f = (n >= 0 && (size_t)n < sizeof path) ? safe_file_open_read(path, "rb", &err) : nullptr;
    if (!f) {
        fprintf(stderr, "[ROM] cannot read %s: %s\n", path, safe_file_error_text(err));
        return false;
    }
    size_t got = fread(buffer, 1, size, f);
    fclose(f);
    // A longer file passes, as only size bytes are asked for.
    if (got < size) {
        fprintf(stderr, "[ROM] %s: %zu of %zu bytes\n", path, got, size);
        return false;
    }
    return true;
}

bool rom_load_main_program(const char *folder, uint8_t *dest) {
    return game_desc.load_main_program(folder, dest);
}

bool rom_load_sub_program(const char *folder, uint8_t *dest, uint32_t size) {
    return game_desc.load_sub_program(folder, dest, size);
}

bool rom_load_io_program(const char *folder, uint8_t *dest, uint32_t size) {
    return game_desc.load_io_program(folder, dest, size);
}
