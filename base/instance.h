// The instance suffix of per-copy file names: two copies of the game on one
// computer keep their settings, backup RAM and recordings apart.
#pragma once

// "" or "_N" (N 2..99 from QP7_INSTANCE), computed at the first call.
const char *host_instance_suffix();
// Reads QP7_INSTANCE again (tests).
void host_instance_suffix_init();
