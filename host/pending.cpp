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

// ---- picture layout: the mouse over a 640 x 480 picture filling the window ----
#include "controls/inp_state.h"
#include "host/picture.h"
int host_mouse_to_picture(float *x, float *y, int *inside) {
    int mx = 0, my = 0;
    int focus = inp_mouse_probe(&mx, &my);
    *x = (float)mx / 640.0f;
    *y = (float)my / 480.0f;
    *inside = focus && mx > 0 && my > 0 && mx < 639 && my < 479;
    return 1;
}
int host_gun_to_picture(float *, float *, int *, int *, int *) { return 0; }
void host_set_gun_map_mode(int) {}
