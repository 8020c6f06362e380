// The input words the I/O board reads, written once a frame by the profile.
#pragma once
#include <cstdint>
extern uint16_t inp_buttons;
extern uint16_t inp_aim_x;
extern uint16_t inp_aim_y;
extern uint8_t inp_aim_offscreen;
