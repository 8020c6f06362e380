// Stand-ins for machine-core modules that are not written yet. Each keeps
// its caller right with the least behaviour; each goes when its module lands.
#include <cstdio>
#include <cstdlib>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_fpu.h"
#include "core/cpu_irq.h"
#include "core/board_chips.h"
#include "core/board_iolog.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_reports.h"
#include "core/cpu_state.h"
#include "core/data_rom.h"
#include "core/snapshot.h"

