// Reports of the game program's faults (division by zero, BREAK, jumps to
// no instruction, floating-point exceptions), the stop on a trap and the
// end-of-run statistics lines.
#include "core/cpu_reports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_hooks.h"
#include "core/board_iolog.h"
#include "core/cpu_entry_record.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_state.h"
#include "core/nv_backup.h"
#include "subcpu/h8_board.h"
#include "video/c435_stats.h"
#include "video/geo_stats.h"
#include "video/render.h"

// Turns a fault of the running game into a count and, for the first few of each kind, a line on
// stderr. Traps and floating-point exceptions then pass through cpu_stop_on_trap, which returns
// unless the environment asks for a stop, so callers must be ready to go on. A stop runs
// host_print_stats before leaving the process, and that prints the trap and floating-point counts
// with the run's other totals.
uint32_t cpu_divzero_count = 0;
uint32_t cpu_trap_count = 0;
uint32_t cpu_fpe_count = 0;

// Indexed by cause bit minus 12, so the order is fixed: bit 15 picks entry 3, divide-by-zero.
const char *const cpu_fpe_cause_names[6] = {
    "inexact", "underflow", "overflow", "divide-by-zero", "invalid",
    "unimplemented (E: denormal operand / conversion)",
};

static constexpr uint32_t REPORT_DIVZERO_LIMIT = 3;
static constexpr uint32_t REPORT_TRAP_LIMIT = 40;
static constexpr uint32_t REPORT_FPE_LIMIT = 40;

void cpu_report_div_zero(const char *message) {
    cpu_divzero_count++;
    // A division by zero does not stop the run, even with QP7_STOP_ON_TRAP set; from the fourth on
    // it is counted silently.
    if (cpu_divzero_count <= REPORT_DIVZERO_LIMIT)
        fprintf(stderr, "[QP7] %s at %08X (MIPS: the result is undefined, no exception); continuing with 0\n",
                message, cpu_pc);
}

void cpu_report_trap(uint32_t origin, uint32_t target, const char *message) {
    cpu_trap_count++;
    if (cpu_trap_count <= REPORT_TRAP_LIMIT) {
        fprintf(stderr, "[TRAP] f%u at 0x%08X -> 0x%08X: %s\n", board_frame_counter, origin, target, message);
        if (cpu_trap_count == REPORT_TRAP_LIMIT) fputs("[TRAP] (further traps counted, not printed)\n", stderr);
    }
    cpu_stop_on_trap();
}

// The break code takes the target's place, so the printed line reads as address -> code.
void cpu_report_break(uint32_t pc, uint32_t code) {
    cpu_report_trap(pc, code, "trap instruction");
}

void cpu_report_fpe(uint32_t cause, uint32_t fcsr, char op) {
    cpu_fpe_count++;
    // Enables sit five bits below their causes. With cause 0x9000 and fcsr 0x400 the shift gives
    // 0x480, the mask leaves 0x400, and shifting back gives 0x8000: divide-by-zero is reported,
    // and inexact, which is not enabled, is dropped.
    if (cpu_fpe_count <= REPORT_FPE_LIMIT) {
        // The raised causes whose enable is set, and E, which always traps.
        uint32_t r = ((((cause >> 5) & fcsr) << 5) & 0x1F000) | (cause & 0x20000);
        char text[160];
        size_t len = 0;
        text[0] = 0;
        for (int bit = 12; bit <= 17; bit++) {
            if (!(r & (1u << bit))) continue;
            int n = snprintf(text + len, sizeof text - len, "%s%s", len ? ", " : "", cpu_fpe_cause_names[bit - 12]);
            if (n < 0) break;
            len += (size_t)n;
            // snprintf returns the length it wanted, not what it wrote, so without this clamp len
            // could pass the buffer and make sizeof text - len wrap on the next turn.
            if (len >= sizeof text - 1) {
                len = sizeof text - 1;
                break;
            }
        }
        const char *note = (op == '/' && (r & 0x8000) && (fcsr & 0x400))
                               ? "a reference run raises it too"
                               : "a reference run does not raise it (its result is used)";
        fprintf(stderr,
                "[FPE] f%u at 0x%08X (%c): %s -- the R4650 traps here and the game stops in the boot monitor; %s\n",
                board_frame_counter, cpu_pc, op, text, note);
        if (cpu_fpe_count == REPORT_FPE_LIMIT) fputs("[FPE] (further FP exceptions counted, not printed)\n", stderr);
    }
    cpu_stop_on_trap();
}

void cpu_stop_on_trap() {
    // Only presence is tested: an empty value or 0 also stops the run.
    if (!getenv("QP7_STOP_ON_TRAP")) return;
    host_print_stats();
    exit(3);
}

void host_print_stats() {
    // Every exit passes here: our threads end before exit runs destructors.
    cpu_entry_record_write();
    if (board_hooks.stop) board_hooks.stop();
    render_stop_worker();
    nv_save();
    board_iolog_flush();
    h8_dump_status();
    fprintf(stderr,
            "[3D] %lu frames: %lu model entries, %lu immediate polygons, %lu polygons drawn; %lu unknown C435 commands\n",
            (unsigned long)render_frames_submitted, (unsigned long)geo_model_entries_total,
            (unsigned long)geo_immediate_total, (unsigned long)geo_polygons_total,
            (unsigned long)c435_unknown_commands);
    // The running slice counts too, up to where it stands now: a run that
    // ends inside a slice (its first one, say) did run those instructions.
    int32_t running = (int32_t)((uint32_t)cpu_slice_budget - (uint32_t)cpu_cycles_left);
    // With a budget of 1000 and 400 left, 600 are added; an overshoot to -20 left adds 1020.
    uint64_t instructions = cpu_instructions + (running > 0 ? (uint64_t)running : 0);
    fprintf(stderr,
            "[QP7] %llu instructions, %u frames, %llu interrupts, %u traps, %u FP exceptions (FCSR %08X); "
            "replay: %lu device reads replayed, %lu not in the recording\n",
            (unsigned long long)instructions, board_frame_counter, (unsigned long long)cpu_interrupt_count,
            cpu_trap_count, cpu_fpe_count, cpu_fcsr(), (unsigned long)board_replay_hits,
            (unsigned long)board_replay_misses);
}
