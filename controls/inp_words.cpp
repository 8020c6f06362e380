/*
 * Storage for the shared input words, all zero at start.
 */
#include "controls/inp_words.h"
uint16_t inp_buttons;
uint16_t inp_aim_x;
uint16_t inp_aim_y;
uint8_t inp_aim_offscreen;
