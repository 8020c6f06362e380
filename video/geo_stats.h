// Frame-build totals over the whole run.
#pragma once
#include <cstdint>
extern uint64_t geo_model_entries_total;
extern uint64_t geo_immediate_total;
extern uint64_t geo_polygons_total;
