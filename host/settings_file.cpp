/*
 * Composes one settings file name and, for a suffixed copy, seeds the missing file.
 */
#include "host/settings_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/instance.h"
#include "base/settings.h"
#include "gamedata/game_desc.h"

const char *cfg_prepare_path(char *out, size_t size) {
    const char *suffix = host_instance_suffix();
    snprintf(out, size, "%s%s.cfg", game_desc.short_name, suffix);
    // Only a missing file triggers the copy; other access errors change nothing.
    if (suffix[0] && access(out, F_OK) != 0 && errno == ENOENT) {
        char base[64];
        snprintf(base, sizeof base, "%s.cfg", game_desc.short_name);
        cfg_make_copy_file(out, base);
    }
    return out;
}
