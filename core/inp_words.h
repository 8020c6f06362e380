// The input words: what one frame of the player's input looks like to the
// board and to the rest of the system. Written once a frame by the sampling
// and the profile's deliver callback (and by scripted inputs and replay).
#pragma once
#include <cstdint>
// Button word the game sees: OR of the pressed actions' bits, the latched
// test bit and the held service bit.
extern uint16_t inp_buttons;
// Aim position in the game's aim range (centred at start) and its
// off-screen flag.
extern uint16_t inp_aim_x;
extern uint16_t inp_aim_y;
extern uint8_t inp_aim_offscreen;
// Steering (steer_min..steer_max, 512 at start), gas or reel speed
// (0..gas_max) and brake (0..brake_max).
extern int32_t inp_steer;
extern int32_t inp_gas;
extern int32_t inp_brake;
// Normalised aim, 0.0..1.0 on each axis, 0.5 and 0.5 at start.
struct InpAimNorm {
    float x;
    float y;
};
extern InpAimNorm inp_aim_norm;
// Centres the aim words in the game's aim range (run once before main;
// callable by tests).
void inp_aim_center_init();
