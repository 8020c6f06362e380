// End-of-run work and the statistics lines.
#pragma once
void host_print_stats();

#include <cstdint>
// A floating-point exception where the chip would trap.
void cpu_report_fpe(uint32_t cause, uint32_t fcsr, char op);
