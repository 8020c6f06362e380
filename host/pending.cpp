// Stand-ins for host-shell modules that are not written yet.
#include "host/pacing.h"

// ---- pacing ----
int32_t host_picture_rate;
uint64_t host_picture_interval = 16693000;
int32_t host_display_hz;
void host_pacing_setup() {}
void host_pace_stats_reset() {}
const char *host_pacing_text() { return "timer-paced at 59.906 Hz"; }

// ---- host frame ----
#include "host/host_frame.h"
void host_frame() {}
