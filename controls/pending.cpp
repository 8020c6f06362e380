// Stand-ins for controls and outputs modules that are not written yet.

// ---- Controls page ----
#include "controls/input.h"
const MenuPage *inp_controls_page() { return nullptr; }
