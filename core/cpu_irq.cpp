// Interrupt pins, cycle slices, the COP0 timer and the interrupt statistics.
#include "core/cpu_irq.h"

#include <cstdio>
#include <csignal>
#include <cstdlib>

#include "core/cpu_exceptions.h"
#include "core/cpu_reports.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"
#include "gamedata/game_desc.h"
#include "core/c422.h"
#include "subcpu/h8_sched.h"

// Turns spent cycles into time for the board and decides when a pending interrupt is taken. At a
// slice end the cycles used are accounted first, which moves the COP0 timer and the video, sub-CPU
// and C422 models forward; these may raise pins. Pins are merged into the pending bits of Cause,
// which are then tested against SR before a new budget is set. The budget and the cycles left must
// change together, since their difference is the time not yet accounted.
volatile sig_atomic_t cpu_stop_signal;
uint32_t cpu_irq_raised;
uint32_t cpu_hw_ip;
uint64_t cpu_count_carry;
const char *const cpu_pin_names[9] = {"vblank", "C361", "sub", "C435", "C422", "C450", "C451", "RS232", "timer"};

static int32_t cpu_irqstat_on = -1;
static uint64_t cpu_irqstat_raised[9];
static uint64_t cpu_irqstat_taken[6];

void cpu_irq_update_cause() {
    uint32_t ip = 0;
    // Pins may share a Cause bit, so it stays set until the last pin holding it is lowered.
    for (int pin = 0; pin < 9; pin++)
        if (cpu_irq_raised & (1u << pin)) ip |= game_desc.pin_cause_mask[pin];
    cpu_hw_ip = ip & 0xFC00;
    // Only the hardware pending bits change: bits 32-63 keep what the game wrote.
    cpu_cop0_set(COP0_CAUSE, (cpu_cop0(COP0_CAUSE) & ~(uint64_t)0xFC00) | cpu_hw_ip);
}

void cpu_irq_set_pin(int pin, int level) {
    if (pin < 0 || pin > 8) return;
    uint32_t before = cpu_cop0_32(COP0_CAUSE);
    if (level) cpu_irq_raised |= 1u << pin;
    else cpu_irq_raised &= ~(1u << pin);
    cpu_irq_update_cause();
    // Ends the slice early on a newly pending bit. Both counters drop by the same amount, so
    // elapsed time is kept: budget 1000 with 400 left becomes 600 with 0 left, still 600 spent.
    if (game_desc.irq_prompt && (cpu_cop0_32(COP0_CAUSE) & ~before & 0xFC00) && cpu_cycles_left > 0) {
        cpu_slice_budget -= cpu_cycles_left;
        cpu_cycles_left = 0;
    }
}

int cpu_irq_pin_state(int pin) {
    if (pin < 0 || pin > 8) return 0;
    return (cpu_irq_raised >> pin) & 1;
}

void cpu_irq_pins_from_cause() {
    uint32_t cause = cpu_cop0_32(COP0_CAUSE), claimed = 0;
    cpu_irq_raised = 0;
    for (int pin = 0; pin < 9; pin++) {
        uint32_t bit = game_desc.pin_cause_mask[pin] & 0xFC00;
        // When several pins map to one bit, only the lowest-numbered is raised.
        if (bit && (cause & bit) && !(claimed & bit)) {
            cpu_irq_raised |= 1u << pin;
            claimed |= bit;
        }
    }
    cpu_irq_update_cause();
}

// Count steps once per two cycles and the odd cycle is carried: carry 1 plus 6 elapsed gives 3
// steps, carry 1.
void cpu_count_advance(uint32_t elapsed) {
    uint64_t t = cpu_count_carry + elapsed;
    cpu_count_carry = t & 1;
    uint32_t steps = (uint32_t)(t / 2);
    uint32_t count = cpu_cop0_32(COP0_COUNT), compare = cpu_cop0_32(COP0_COMPARE);
    // Unsigned wrap makes this true only if Count reaches Compare within these steps. Count 10,
    // Compare 12: 1 < 2 fires for two steps, not for one. Equal values wait a full wrap.
    if (compare - 1 - count < steps) cpu_irq_set_pin(8, 1);
    cpu_cop0_set32(COP0_COUNT, count + steps);
}

int cpu_irq_pending() {
    uint32_t sr = cpu_cop0_32(COP0_SR);
    // SR must have IE set with EXL and ERL clear.
    return cpu_exc_depth == 0 && (sr & 7) == 1 && (sr & cpu_cop0_32(COP0_CAUSE) & 0xFF00) != 0;
}

void cpu_tick_advance(uint32_t elapsed) {
    cpu_instructions += elapsed;
    vid_timing_advance(elapsed);
    h8_advance_to(cpu_cycle_now());
    c422_tick();
    if (cpu_instructions >= cpu_instruction_limit || cpu_stop_signal) {
        if (cpu_stop_signal)
            fprintf(stderr, "[QP7] %s: ending the run\n", cpu_stop_signal == SIGINT ? "SIGINT" : "SIGTERM");
        host_print_stats();
        exit(0);
    }
}

// Accounts the cycles spent since the slice (or the last accounting) began
// and brings the board up to now.
static void slice_account() {
    // Cycles left may be negative after an overrun: budget 1000 with -5 left gives 1005.
    int32_t elapsed = (int32_t)((uint32_t)cpu_slice_budget - (uint32_t)cpu_cycles_left);
    cpu_slice_budget = cpu_cycles_left;
    if (elapsed > 0) {
        cpu_cycles_total += (uint32_t)elapsed;
        cpu_count_advance((uint32_t)elapsed);
        cpu_tick_advance((uint32_t)elapsed);
    }
}

uint32_t cpu_next_budget() {
    uint32_t n = vid_cycles_to_event();
    // A zero would be clamped to 1000 and overshoot the event.
    return n ? n : 1;
}

int32_t cpu_slice_clamp(uint32_t next) {
    int32_t n = (int32_t)next;
    return n >= 1 && n <= 999 ? n : 1000;
}

void cpu_slice_end() {
    slice_account();
    if (cpu_irq_pending()) {
        do {
            cpu_take_interrupt();
            slice_account();
        } while (game_desc.irq_prompt && cpu_irq_pending());
    }
    if (host_tick_hook) host_tick_hook();
    cpu_slice_budget = cpu_cycles_left = cpu_slice_clamp(cpu_next_budget());
}

void cpu_irq_poll() {
    if (cpu_irq_pending()) {
        cpu_take_interrupt();
        slice_account();
    }
}

void cpu_irqstat_print() {
    char line[512];
    int n = snprintf(line, sizeof line, "[IRQSTAT]");
    for (int pin = 0; pin < 9; pin++)
        n += snprintf(line + n, sizeof line - (size_t)n, " %s %llu", cpu_pin_names[pin],
                      (unsigned long long)cpu_irqstat_raised[pin]);
    n += snprintf(line + n, sizeof line - (size_t)n, "; taken on pin (pending & enabled):");
    for (int b = 2; b <= 7; b++)
        n += snprintf(line + n, sizeof line - (size_t)n, " IP%d %llu", b, (unsigned long long)cpu_irqstat_taken[b - 2]);
    fprintf(stderr, "%s\n", line);
}

void cpu_irqstat_count() {
    // -1 means the environment has not been read yet, so the exit printout is registered at most
    // once.
    if (cpu_irqstat_on < 0) {
        cpu_irqstat_on = getenv("QP7_IRQSTAT") != nullptr;
        if (cpu_irqstat_on) atexit(cpu_irqstat_print);
    }
    if (!cpu_irqstat_on) return;
    for (int pin = 0; pin < 9; pin++)
        if (cpu_irq_raised & (1u << pin)) cpu_irqstat_raised[pin]++;
    uint32_t pend = cpu_cop0_32(COP0_CAUSE) & cpu_cop0_32(COP0_SR);
    for (int b = 2; b <= 7; b++)
        if (pend & (1u << (b + 8))) cpu_irqstat_taken[b - 2]++;
}
