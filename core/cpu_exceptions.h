// Exceptions, ERET and the shadow call stack.
#pragma once
#include <cstdint>
int cpu_shadow_push(uint32_t return_address);
int cpu_call_returned(int entry);
int cpu_return_match(uint32_t target);
void cpu_take_interrupt();
void cpu_eret();
[[noreturn]] void cpu_fatal(int exit_code, const char *text);
extern uint64_t cpu_interrupt_count;
// Set by a fatal stop: the backup RAM is not written afterwards.
extern int cpu_no_save;
