// Interrupt pins of the main processor, cycle slices and the COP0 timer.
#pragma once
#include <cstdint>
void cpu_irq_set_pin(int pin, int level);
int cpu_irq_pin_state(int pin);
void cpu_irq_update_cause();
void cpu_irq_pins_from_cause();
void cpu_count_advance(uint32_t elapsed);
void cpu_slice_end();
void cpu_tick_advance(uint32_t elapsed);
uint32_t cpu_next_budget();
void cpu_irq_poll();
// Called after every slice end when set (the host's pacing in display-rate mode).
extern void (*host_tick_hook)();
