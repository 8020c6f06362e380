// Reports of the game program's faults, stops, and the statistics lines.
#pragma once
#include <cstdint>
// Division by zero: the first 3 are printed; execution goes on.
void cpu_report_div_zero(const char *message);
// Jump to no instruction and BREAK (one shared counter), and floating-point
// exceptions: the first 40 are printed, then one closing line; each ends
// with cpu_stop_on_trap().
void cpu_report_trap(uint32_t origin, uint32_t target, const char *message);
void cpu_report_break(uint32_t pc, uint32_t code);
// A floating-point exception where the chip would trap; fcsr is the value
// just stored.
void cpu_report_fpe(uint32_t cause, uint32_t fcsr, char op);
// With QP7_STOP_ON_TRAP in the environment: the statistics, then exit 3.
void cpu_stop_on_trap();
// End-of-run work: output server, backup RAM, access log, H8 status and
// the "[3D]" and "[QP7]" statistics lines. Does not end the process.
void host_print_stats();

// Reports made, counted before the limit test.
extern uint32_t cpu_divzero_count;
extern uint32_t cpu_trap_count;
extern uint32_t cpu_fpe_count;
// Names of the FCSR cause bits 12 to 17.
extern const char *const cpu_fpe_cause_names[6];
