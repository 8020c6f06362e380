// Interrupt pins of the main processor, cycle slices and the COP0 timer.
#pragma once
#include <csignal>
#include <cstdint>

#include "core/board_hooks.h"  // host_tick_hook
// The signal (SIGINT or SIGTERM) that asked a run without a window to end;
// 0 while none did. The next slice end ends the run as its instruction limit
// would: statistics, backup RAM save, status 0.
extern volatile sig_atomic_t cpu_stop_signal;
void cpu_irq_set_pin(int pin, int level);
int cpu_irq_pin_state(int pin);
void cpu_irq_update_cause();
void cpu_irq_pins_from_cause();
void cpu_count_advance(uint32_t elapsed);
void cpu_slice_end();
void cpu_tick_advance(uint32_t elapsed);
uint32_t cpu_next_budget();
void cpu_irq_poll();

// Pin state: bit n set while pin n is raised; the Cause bits they make.
extern uint32_t cpu_irq_raised;
extern uint32_t cpu_hw_ip;
extern uint64_t cpu_count_carry;
extern const char *const cpu_pin_names[9];
// The interrupt condition: no handler running, IE set with EXL and ERL
// clear, and an enabled pending bit in Cause 8-15.
int cpu_irq_pending();
// Interrupt statistics (QP7_IRQSTAT): counted at every interrupt taken.
void cpu_irqstat_count();
void cpu_irqstat_print();
// The next slice length from the cycles to the next raster event:
// 1 to 999 stay, anything else (0, negative, 1000 or more) is 1000.
int32_t cpu_slice_clamp(uint32_t next);
