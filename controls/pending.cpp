// Stand-ins for controls and outputs modules that are not written yet.
#include "controls/out_server.h"

// ---- output server ----
void out_frame(uint8_t) {}
void out_stop() {}
