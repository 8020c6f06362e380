// Stand-ins for controls and outputs modules that are not written yet.
#include "controls/out_server.h"

// ---- output server ----
void out_frame(uint8_t) {}
void out_stop() {}
void out_load_settings() {}
#include "host/settings.h"
namespace {
int32_t out_net_flag = 1, out_rumble_flag = 1, out_lamps_flag = 0;
}  // namespace
void out_set_net(int32_t on) { cfg_set_int("out_net", out_net_flag = on != 0); }
void out_set_rumble(int32_t on) { cfg_set_int("out_rumble", out_rumble_flag = on != 0); }
void out_set_lamps(int32_t on) { cfg_set_int("out_lamps", out_lamps_flag = on != 0); }
int32_t out_net_on() { return out_net_flag; }
int32_t out_rumble_on() { return out_rumble_flag; }
int32_t out_lamps_on() { return out_lamps_flag; }
