/*
 * Turns QP7_INSTANCE into a file-name suffix and keeps it for later calls: 2 gives "_2", while an
 * unset variable or a number outside 2 to 99 gives "".
 */
#include "base/instance.h"

#include <cstdio>
#include <cstdlib>

static char instance_suffix[16];
static bool instance_suffix_done;

void host_instance_suffix_init() {
    instance_suffix[0] = 0;
    const char *s = getenv("QP7_INSTANCE");
    if (s) {
        long n = strtol(s, nullptr, 10);
        if (n >= 2 && n <= 99) snprintf(instance_suffix, sizeof instance_suffix, "_%ld", n);
    }
    instance_suffix_done = true;
}

const char *host_instance_suffix() {
    if (!instance_suffix_done) host_instance_suffix_init();
    return instance_suffix;
}
