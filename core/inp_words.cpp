/*
 * Defines the input words and centres the aim before main, so an early reader finds mid-range.
 */
#include "core/inp_words.h"

#include "gamedata/game_desc.h"

uint16_t inp_buttons;
uint16_t inp_aim_x;
uint16_t inp_aim_y;
uint8_t inp_aim_offscreen;
int32_t inp_steer = 512;
int32_t inp_gas;
int32_t inp_brake;
InpAimNorm inp_aim_norm = {0.5f, 0.5f};

void inp_aim_center_init() {
    // Half rounds down: minimum 100, range 401 gives 300.
    inp_aim_x = (uint16_t)(game_desc.gun_x_min + (uint16_t)(game_desc.gun_x_range / 2));
    inp_aim_y = (uint16_t)(game_desc.gun_y_min + (uint16_t)(game_desc.gun_y_range / 2));
}

__attribute__((constructor)) static void inp_constructor_aim() { inp_aim_center_init(); }
