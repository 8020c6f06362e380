// End-of-run work and the statistics lines.
#pragma once
void host_print_stats();
