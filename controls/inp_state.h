// Where the input side reads the keyboard and the system pointer: SDL's
// keyboard state array and mouse state by default, or a source set by a
// test (events pushed into SDL do not change SDL's key state). The sampling
// and the host's mouse-to-picture mapping both read through here.
#pragma once
#include <cstdint>

struct InpStateSource {
    // Key state array indexed by SDL scancode, with its length.
    const uint8_t *(*keyboard)(int *count);
    // Mouse button mask (SDL masks) and position in window units.
    uint32_t (*mouse)(int *x, int *y);
    // 1 when the game's window has the mouse focus.
    int (*mouse_focus)();
};

// Makes source the one read from now on; null restores SDL's.
void inp_set_state_source(const InpStateSource *source);

const uint8_t *inp_keyboard_state(int *count);
uint32_t inp_mouse_state(int *x, int *y);
// Position in window units and the focus flag (1 / 0), in the form of the
// host's mouse probe.
int inp_mouse_probe(int *x, int *y);
