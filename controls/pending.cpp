// Stand-ins for controls and outputs modules that are not written yet.
#include "controls/out_server.h"

// ---- output server ----
void out_frame(uint8_t) {}
void out_stop() {}
void out_load_settings() {}

// ---- Controls page ----
#include "controls/input.h"
const MenuPage *inp_controls_page() { return nullptr; }
