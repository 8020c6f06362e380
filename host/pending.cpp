// Stand-ins for host-shell modules that are not written yet.
#include <cstdio>

#include "host/host.h"

// ---- host start-up ----
int host_init(int, int) {
    fprintf(stderr, "[HOST] this build opens no window\n");
    return 0;
}
int host_has_window() { return 0; }
void host_fatal_box(const char *) {}

// ---- host frame ----
#include "host/host_frame.h"
void host_frame() {}
