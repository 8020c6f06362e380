// The sub-processor scheduler: line and periodic events, a held sub-CPU, a
// stopped processor, interrupt entry in both modes and the line signal's
// edge-sensed interrupt with the board's fixture programs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "board_testutil.h"
#include "subcpu/subcpu_ctrl.h"

namespace {

TEST(H8Sched, NothingRunsWithoutProcessors) {
    fresh_board();
    h8_advance_to(5000000);
    EXPECT_EQ(h8_board_time, 0u);
    EXPECT_EQ(h8_line_count, 0u);
    EXPECT_EQ(h8_periodic_count, 0u);
}

TEST(H8Sched, BoardTimeZeroRunsTheFirstLineEventWithoutRaisingTheSignal) {
    fresh_board();
    attach_board(std::vector<uint8_t>(256, 0), {});
    h8_advance_to(0);
    EXPECT_EQ(h8_line_count, 1u);
    EXPECT_EQ(h8_periodic_count, 0u);
    EXPECT_EQ(h8_line_signal, 0);
    EXPECT_EQ(subcpu_port8 & 0x02, 0x02);
    EXPECT_EQ(h8_sub_ctx.states, 0);
}

TEST(H8Sched, HeldSubCpuFollowsBoardTimeWithoutExecuting) {
    fresh_board();
    attach_board(board_fixture("sub_board"), {});
    std::mt19937 rng(7);
    uint64_t t = 0;
    for (int i = 0; i < 400; i++) {
        t += rng() % 30000;
        h8_advance_to(t);
        ASSERT_EQ(h8_sub_ctx.states, (int64_t)(h8_board_time / 10));
        ASSERT_EQ(h8_sub_periph.clock, h8_sub_ctx.states);
    }
    EXPECT_EQ(h8_sub_ctx.pc, 0u);
    EXPECT_EQ(shared32(4), 0u);  // the program never ran
    // The line signal still reaches port 8 while the sub-CPU is held.
    EXPECT_GT(h8_line_count, 100u);
}

TEST(H8Sched, LineEventGoesFirstOnATie) {
    // Line event 112427 (beam line 32, which raises the signal) and periodic
    // event 2441 fall on the same beam unit.
    const uint64_t tie = beam_to_board(112427ull * 814);
    ASSERT_EQ(112427ull * 814, 2441ull * 37476 + 36662);
    fresh_board();
    attach_board(std::vector<uint8_t>(256, 0), {});
    h8_advance_to(tie - 1);
    EXPECT_EQ(h8_line_count, 112427u);
    EXPECT_EQ(h8_periodic_count, 2441u);
    int before = h8_line_signal;
    h8_advance_to(tie);
    EXPECT_EQ(h8_line_count, 112428u);
    EXPECT_EQ(h8_periodic_count, 2442u);
    EXPECT_EQ(h8_line_signal, 0) << "signal before the tie " << before;
    EXPECT_EQ(subcpu_port8 & 0x02, 0x02);
}

TEST(H8Sched, StoppedProcessorSleepsAndItsClockFollowsTarget) {
    fresh_board();
    attach_board({}, std::vector<uint8_t>(64, 0));  // reset vector 0: no code there
    std::mt19937 rng(3);
    uint64_t t = 0;
    for (int i = 0; i < 200; i++) {
        t += rng() % 20000;
        h8_advance_to(t);
        ASSERT_EQ(h8_io_ctx.states, (int64_t)(t * 64 / 735));
        if (i == 10) {
            // Sources of the chip are not accepted with I and UI set.
            h8_io_periph.ier = 0xFF;
            h8_set_irq_line(&h8_io_periph, 0, 1);
        }
    }
    EXPECT_TRUE(h8_io_ctx.sleeping);
    EXPECT_EQ(h8_io_ctx.ccr & 0xC0, 0xC0);
    EXPECT_EQ(h8_irq_counts[1][4], 0u);
}

// ---- Interrupt entry ---------------------------------------------------------

std::vector<std::string> traffic;
uint16_t vector_words[128];

uint8_t rec_read8(void *, uint32_t a) {
    traffic.push_back("r8 " + std::to_string(a));
    return 0;
}
uint16_t rec_read16(void *, uint32_t a) {
    char b[32];
    std::snprintf(b, sizeof b, "R %06X", a);
    traffic.push_back(b);
    return a < 256 ? vector_words[a / 2] : 0;
}
void rec_write8(void *, uint32_t a, uint8_t) { traffic.push_back("w8 " + std::to_string(a)); }
void rec_write16(void *, uint32_t a, uint16_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "W %06X %04X", a, v);
    traffic.push_back(b);
}
// A stand-in program: notes where it starts, returns from the interrupt at
// once (CCR cleared) and spends up to 20 states of its budget.
void fake_program(H8Context *ctx) {
    char b[48];
    std::snprintf(b, sizeof b, "run %06X ccr %02X budget %d", ctx->pc, ctx->ccr, ctx->budget);
    traffic.push_back(b);
    ctx->ccr = 0;
    int spend = ctx->budget < 20 ? ctx->budget : 20;
    ctx->states += spend;
    ctx->budget -= spend;
}

void record(H8Context *c) {
    c->read8 = rec_read8;
    c->read16 = rec_read16;
    c->write8 = rec_write8;
    c->write16 = rec_write16;
}

std::vector<std::string> first(size_t n) {
    return std::vector<std::string>(traffic.begin(), traffic.begin() + (traffic.size() < n ? traffic.size() : n));
}

TEST(H8Sched, InterruptEntryAdvancedMode) {
    fresh_board();
    std::memset(vector_words, 0, sizeof vector_words);
    vector_words[12 * 2] = 0x0012, vector_words[12 * 2 + 1] = 0x4000;  // vector 12
    vector_words[13 * 2] = 0xFF00, vector_words[13 * 2 + 1] = 0x5000;  // vector 13: top byte cut
    H8Context ctx{};
    ctx.advanced = 1;
    ctx.address_mask = 0xFFFFFF;
    record(&ctx);
    ctx.er[7] = 0x0FFF10;
    ctx.pc = 0x012345;
    ctx.ccr = 0x05;
    ctx.states = 1000;
    H8Peripherals p;
    h8_init(&p, 0, &ctx, nullptr);
    h8_reset(&p);
    h8_reg_write(&p, 0xFFFFF2, 0x03);  // UE clear: two priority levels
    h8_reg_write(&p, 0xFFFFF8, 0x80);  // IPRA: external interrupt 0 on level 1
    h8_reg_write(&p, 0xFFFFF4, 0x03);  // edge-sensed
    h8_reg_write(&p, 0xFFFFF5, 0x03);
    h8_set_irq_line(&p, 0, 1);
    h8_set_irq_line(&p, 1, 1);
    traffic.clear();
    h8_run_until(&ctx, &p, 1200, fake_program);
    // One interrupt a pass: vector 12 (level 1: I and UI), a slice of the
    // program, then vector 13 (I only) in the next pass.
    std::vector<std::string> want = {
        "W 0FFF0C 0501", "W 0FFF0E 2345", "R 000030", "R 000032", "run 124000 ccr C5 budget 186",
        "W 0FFF08 0012", "W 0FFF0A 4000", "R 000034", "R 000036", "run 005000 ccr 80 budget 152",
        "run 005000 ccr 00 budget 132",
    };
    EXPECT_EQ(first(11), want);
    EXPECT_EQ(ctx.er[7], 0x0FFF08u);
    EXPECT_EQ(ctx.states, 1200);
    EXPECT_EQ(h8_irq_counts[0][12], 1u);
    EXPECT_EQ(h8_irq_counts[0][13], 1u);
}

TEST(H8Sched, InterruptEntryNormalMode) {
    fresh_board();
    std::memset(vector_words, 0, sizeof vector_words);
    vector_words[4] = 0x0456;
    H8Context saved = h8_io_ctx;
    H8Context &ctx = h8_io_ctx;  // counted in the I/O board's row
    ctx = H8Context{};
    ctx.advanced = 0;
    ctx.address_mask = 0xFFFF;
    record(&ctx);
    ctx.er[7] = 0xABCD0002;
    ctx.pc = 0x1234;
    ctx.ccr = 0x01;
    H8Peripherals p;
    h8_init(&p, 1, &ctx, nullptr);
    h8_reset(&p);
    h8_reg_write(&p, 0xFFC6, 0x01);
    h8_reg_write(&p, 0xFFC7, 0x01);
    h8_set_irq_line(&p, 0, 1);
    traffic.clear();
    h8_run_until(&ctx, &p, 30, fake_program);
    std::vector<std::string> want = {"W 000000 1234", "W 00FFFE 0101", "R 000008", "run 000456 ccr 81 budget 18"};
    EXPECT_EQ(first(4), want);
    EXPECT_EQ(ctx.er[7], 0xABCDFFFEu);  // 16-bit stack arithmetic, high half kept
    EXPECT_EQ(ctx.states, 30);
    EXPECT_EQ(h8_irq_counts[1][4], 1u);
    EXPECT_EQ(h8_irq_counts[0][4], 0u);
    h8_io_ctx = saved;
}

TEST(H8Sched, RunUntilOnlyCatchesUpWhenAlreadyThere) {
    fresh_board();
    H8Context ctx{};
    ctx.states = 500;
    H8Peripherals p;
    h8_init(&p, 0, &ctx, nullptr);
    h8_reset(&p);
    ctx.states = 700;
    traffic.clear();
    h8_run_until(&ctx, &p, 600, fake_program);
    EXPECT_TRUE(traffic.empty());
    EXPECT_EQ(p.clock, 700);
}

// ---- The line signal with the board's programs ------------------------------

TEST(H8Sched, LineSignalRequestsOneEdgeInterruptPerRise) {
    fresh_board();
    attach_board(board_fixture("sub_board"), board_fixture("io_board"));
    h8_advance_to(1000);
    subcpu_ctrl_write(0x04C3FF0A, 2, 1);
    ASSERT_EQ(h8_sub_running, 1);
    const uint64_t release = h8_board_time;
    const uint64_t end = 3 * 2826921ull;
    for (uint64_t t = 1000; t <= end; t += 997) h8_advance_to(t);
    h8_advance_to(end);
    // The program answered and raised the main CPU's pin 2.
    EXPECT_EQ(shared32(4), 1u);
    EXPECT_EQ(cpu_irq_pin_state(2), 1);
    // Vector 13 once per rise after a lowering; the handler counted them too.
    uint64_t rises = line_rises_between(release, end);
    EXPECT_GT(rises, 5u);
    EXPECT_EQ(h8_irq_counts[0][13], rises);
    EXPECT_EQ(shared32(8), rises);
    // Timer channel 0 overflows every 65536 x 8 states.
    int64_t ran = h8_sub_ctx.states - (int64_t)(release / 10);
    EXPECT_NEAR((double)h8_irq_counts[0][26], (double)ran / 524288.0, 1.0);
    EXPECT_EQ(shared32(12), h8_irq_counts[0][26]);
    // The I/O board's timer: a match every 128 x 1024 states.
    EXPECT_NEAR((double)h8_irq_counts[1][19], (double)h8_io_ctx.states / 131072.0, 1.0);
    // A slice overshoots its target by one instruction at most.
    EXPECT_GE(h8_sub_ctx.states, (int64_t)(end / 10));
    EXPECT_LT(h8_sub_ctx.states, (int64_t)(end / 10) + 24);
    EXPECT_GE(h8_io_ctx.states, (int64_t)(end * 64 / 735));
    EXPECT_LT(h8_io_ctx.states, (int64_t)(end * 64 / 735) + 24);
}

TEST(H8Sched, VblankReachesPort11AndTheAdTrigger) {
    fresh_board();
    attach_board(board_fixture("sub_board"), {});
    subcpu_set_vblank(1);
    EXPECT_EQ(subcpu_port11 & 0x80, 0x80);
    subcpu_set_vblank(0);
    EXPECT_EQ(subcpu_port11 & 0x80, 0);
    EXPECT_EQ(h8_sub_periph.adcsr & 0x20, 0);  // held: only the level is kept
    EXPECT_EQ(h8_sub_periph.adc_trigger, 0);
    subcpu_ctrl_write(0x04C3FF0A, 2, 1);
    h8_sub_periph.adcr = 0x80;
    subcpu_set_vblank(1);
    EXPECT_EQ(h8_sub_periph.adcsr & 0x20, 0);
    subcpu_set_vblank(0);  // falling with TRGE: a conversion starts
    EXPECT_EQ(h8_sub_periph.adcsr & 0x20, 0x20);
}

}  // namespace
