// Interrupt pins of the main processor.
#pragma once
void cpu_irq_set_pin(int pin, int level);
void cpu_irq_poll();
