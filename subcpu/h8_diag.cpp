// Diagnostics of the sub-CPU side: the end-of-run status lines, the port log
// (QP7_OUTLOG) and the per-frame trace line (QP7_H8TRACE).
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "subcpu/h8_board.h"
#include "subcpu/h8_sched.h"
#include "subcpu/io_board.h"
#include "subcpu/subcpu_board.h"

// ---- Status lines ------------------------------------------------------------

static void dump_one(const char *name, const H8Context *c, int row) {
    std::fprintf(stderr, "[H8] %s: PC %06X CCR %02X%s, %lld states; interrupts:", name, (unsigned)c->pc,
                 (unsigned)c->ccr, c->sleeping ? " (sleeping)" : "", (long long)c->states);
    // Prints vector:count pairs and leaves out vectors that were not taken.
    for (int v = 0; v < 64; v++)
        if (h8_irq_counts[row][v]) std::fprintf(stderr, " %d:%lu", v, (unsigned long)h8_irq_counts[row][v]);
    std::fputc('\n', stderr);
}

void h8_dump_status() {
    // The last argument is the processor's row in h8_irq_counts.
    dump_one("sub-CPU", &h8_sub_ctx, 0);
    dump_one("I/O board", &h8_io_ctx, 1);
}

// ---- Port log (QP7_OUTLOG) -------------------------------------------------

static int32_t outlog_on = -1;
// Row 0 is the I/O board and row 1 the sub-CPU, the reverse of the rows in h8_irq_counts.
static uint8_t port_logged_value[2][16];
static bool port_logged[2][16];

bool h8_outlog_on() {
    // -1 means not asked yet. Presence alone counts, so QP7_OUTLOG=0 turns the log on too.
    if (outlog_on < 0) outlog_on = std::getenv("QP7_OUTLOG") ? 1 : 0;
    return outlog_on;
}

void h8_port_log(const char *chip, int port, uint8_t value, uint8_t ddr) {
    // The range test keeps the port inside the 16 columns of the tables below.
    if (!h8_outlog_on() || port < 0 || port > 15) return;
    int k = chip[0] == 'i' ? 0 : 1;
    // Repeats of a value are dropped, even when ddr differs. The flag lets a port's first write
    // through when it is 0, the value the table starts with.
    if (port_logged[k][port] && port_logged_value[k][port] == value) return;
    std::fprintf(stderr, "[OUT] frame %u: %s port %d %02X (ddr %02X)\n", board_frame_counter, chip, port,
                 (unsigned)value, (unsigned)ddr);
    port_logged[k][port] = true;
    port_logged_value[k][port] = value;
}

// ---- Trace line (QP7_H8TRACE) ------------------------------------------------

static int32_t trace_present = -1;
static long trace_every;

void h8_trace_frame() {
    // Caching the presence spares runs without the variable a getenv call per frame.
    if (trace_present < 0) trace_present = std::getenv("QP7_H8TRACE") ? 1 : 0;
    if (!trace_present) return;
    if (trace_every <= 0) {
        const char *v = std::getenv("QP7_H8TRACE");
        char *end = nullptr;
        long n = v ? std::strtol(v, &end, 10) : 0;
        // "60" traces one frame in 60. Text without a leading number, 0 or a negative count gives
        // 0: nothing is traced and the variable is parsed again on the next call.
        trace_every = (v && end != v && n > 0) ? n : 0;
        if (trace_every <= 0) return;
    }
    // trace_every is above 0 here, so the remainder is defined.
    if (board_frame_counter % (unsigned long)trace_every) return;
    std::fprintf(stderr,
                 "[H8T] frame %u sub PC %06X ccr %02X%s io PC %04X sense %d irq 13:%lu 26:%lu 53:%lu io28:%lu\n",
                 board_frame_counter, (unsigned)h8_sub_ctx.pc, (unsigned)h8_sub_ctx.ccr,
                 h8_sub_running ? "" : " (held)", (unsigned)h8_io_ctx.pc, (int)io_sense,
                 (unsigned long)h8_irq_counts[0][13], (unsigned long)h8_irq_counts[0][26],
                 (unsigned long)h8_irq_counts[0][53], (unsigned long)h8_irq_counts[1][28]);
}
