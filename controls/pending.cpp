// Stand-ins for controls and outputs modules that are not written yet.
#include "controls/out_server.h"

// ---- output server ----
void out_frame(uint8_t) {}
void out_stop() {}

// ---- input profiles and bindings: no profile, nothing bound ----
#include "controls/inp_bindings.h"
const InputProfile *inp_profile;
int32_t inp_joy_buttons[INP_MAX_ACTIONS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
char inp_joy_button_guids[INP_MAX_ACTIONS][40];
AxisBinding inp_bind_steer = {0, 0, 0, "", 0, 0};
AxisBinding inp_bind_gas = {-1, 0, 0, "", 0, 0};
AxisBinding inp_bind_brake = {-1, 0, 0, "", 0, 0};
int32_t inp_ffb_strength = 100;
int32_t inp_ffb_invert = 0;
int32_t inp_ffb_centering = 100;
int32_t inp_ffb_road = 100;
