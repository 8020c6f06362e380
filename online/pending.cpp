// Stand-ins for link and online modules that are not written yet.
#include "online/link.h"

// ---- link start-up ----
void link_startup() {}
