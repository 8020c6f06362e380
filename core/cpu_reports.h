// Reports of the game program's faults, stops, and the statistics lines.
#pragma once
#include <cstdint>
void cpu_report_div_zero(const char *message);
void cpu_report_trap(uint32_t origin, uint32_t target, const char *message);
void cpu_report_break(uint32_t pc, uint32_t code);
// A floating-point exception where the chip would trap.
void cpu_report_fpe(uint32_t cause, uint32_t fcsr, char op);
void cpu_stop_on_trap();
void host_print_stats();
