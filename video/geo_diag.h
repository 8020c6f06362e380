// Frame-build diagnostics on vblank builds: the C404 register dumps (before
// the background colour is worked out) and the depth-fight report and
// polygon dump (after the sort).
#pragma once
#include "video/frame_record.h"

void geo_diag_registers(const FrameRecord *r);
void geo_diag_sorted(const FrameRecord *r);
