#include "core/inp_words.h"
uint16_t inp_buttons;
uint16_t inp_aim_x;
uint16_t inp_aim_y;
uint8_t inp_aim_offscreen;
int32_t inp_steer = 512;
int32_t inp_gas;
int32_t inp_brake;
InpAimNorm inp_aim_norm = {0.5f, 0.5f};
