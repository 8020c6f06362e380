// The controls seen from the host and the menu: input profiles, bindings,
// devices, the Controls page and the per-frame input sampling. Each is
// declared by its own module's header; this one gathers them.
#pragma once
#include "controls/inp_bindings.h"
#include "controls/inp_controls_page.h"
#include "controls/inp_devices.h"
#include "controls/inp_profiles.h"
#include "controls/inp_sample.h"
