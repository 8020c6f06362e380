// State counts: every decoded instruction follows the on-chip formula, and
// the instructions the timing tables list have the states they give.
#include "h8_testutil.h"

namespace {

struct Row {
    const char *fixture;
    const char *label;
    int states;
};

const Row kRows[] = {
    // H8/300H advanced mode
    {"snip_adv", "tm_mov_b_rr", 2}, {"snip_adv", "tm_add_w_imm", 4}, {"snip_adv", "tm_add_l_imm", 6},
    {"snip_adv", "tm_add_w_rr", 2}, {"snip_adv", "tm_add_l_rr", 2}, {"snip_adv", "tm_adds", 2},
    {"snip_adv", "tm_subs", 2}, {"snip_adv", "tm_inc_b", 2}, {"snip_adv", "tm_daa", 2},
    {"snip_adv", "tm_addx", 2}, {"snip_adv", "tm_subx", 2}, {"snip_adv", "tm_sub_b", 2},
    {"snip_adv", "tm_cmp_b", 2}, {"snip_adv", "tm_mulxu_b", 14}, {"snip_adv", "tm_mulxs_b", 16},
    {"snip_adv", "tm_mulxs_w", 24}, {"snip_adv", "tm_divxu_b", 14}, {"snip_adv", "tm_divxu_w", 22},
    {"snip_adv", "tm_divxs_b", 16}, {"snip_adv", "tm_band_r", 2}, {"snip_adv", "tm_band_ind", 6},
    {"snip_adv", "tm_band_abs", 6}, {"snip_adv", "tm_bcc8", 4}, {"snip_adv", "tm_brn8", 4},
    {"snip_adv", "tm_bcc16", 6}, {"snip_adv", "tm_jsr_reg", 8}, {"snip_adv", "tm_jsr_abs", 10},
    {"snip_adv", "tm_jsr_ind", 12}, {"snip_adv", "tm_rts", 10}, {"snip_adv", "tm_rte", 10},
    // H8/300H normal mode
    {"snip_norm", "tm_add_w_imm", 4}, {"snip_norm", "tm_add_l_imm", 6}, {"snip_norm", "tm_add_l_rr", 2},
    {"snip_norm", "tm_mulxs_b", 16}, {"snip_norm", "tm_mulxs_w", 24}, {"snip_norm", "tm_divxu_w", 22},
    {"snip_norm", "tm_divxs_b", 16}, {"snip_norm", "tm_bcc16", 6}, {"snip_norm", "tm_jsr_reg", 6},
    {"snip_norm", "tm_jsr_abs", 8}, {"snip_norm", "tm_jsr_ind", 8}, {"snip_norm", "tm_rts", 8},
    {"snip_norm", "tm_rte", 10},
    // H8/300
    {"snip_h8300", "tm_mov_b_rr", 2}, {"snip_h8300", "tm_add_b_rr", 2}, {"snip_h8300", "tm_add_w_rr", 2},
    {"snip_h8300", "tm_adds", 2}, {"snip_h8300", "tm_subs", 2}, {"snip_h8300", "tm_inc_b", 2},
    {"snip_h8300", "tm_daa", 2}, {"snip_h8300", "tm_addx", 2}, {"snip_h8300", "tm_subx", 2},
    {"snip_h8300", "tm_sub_b", 2}, {"snip_h8300", "tm_cmp_b", 2}, {"snip_h8300", "tm_mulxu_b", 14},
    {"snip_h8300", "tm_divxu_b", 14}, {"snip_h8300", "tm_band_r", 2}, {"snip_h8300", "tm_band_ind", 6},
    {"snip_h8300", "tm_band_abs", 6}, {"snip_h8300", "tm_bcc8", 4}, {"snip_h8300", "tm_brn8", 4},
    {"snip_h8300", "tm_jmp_reg", 4}, {"snip_h8300", "tm_jmp_abs", 6}, {"snip_h8300", "tm_jmp_ind", 8},
    {"snip_h8300", "tm_bsr8", 6},
};

int mode_of(const std::string &fixture) { return fixture == "snip_adv"; }

TEST(H8Timing, TableRows) {
    for (const Row &r : kRows) {
        H8Fixture fx = h8_load_fixture(r.fixture, mode_of(r.fixture));
        ASSERT_TRUE(fx.ok) << r.fixture;
        uint32_t pc = fx.sym(r.label);
        H8Op op;
        H8Cost cost;
        ASSERT_GT(h8_decode(&fx.image[pc], (uint32_t)fx.image.size() - pc, pc, fx.advanced, &op, &cost), 0)
            << r.fixture << " " << r.label;
        EXPECT_EQ(op.states, r.states) << r.fixture << " " << r.label;
    }
}

// Every instruction of the snippet programs, decoded in order: the state
// count is the formula's, a fetch is a word, and only the counts the
// processor has occur.
TEST(H8Timing, EveryInstructionFollowsTheFormula) {
    for (const char *name : {"snip_adv", "snip_norm", "snip_h8300"}) {
        H8Fixture fx = h8_load_fixture(name, mode_of(name));
        ASSERT_TRUE(fx.ok) << name;
        uint32_t end = fx.sym("tm_end");
        int count = 0;
        for (uint32_t pc = 0x100; pc < end;) {
            H8Op op;
            H8Cost c;
            int len = h8_decode(&fx.image[pc], (uint32_t)fx.image.size() - pc, pc, fx.advanced, &op, &c);
            ASSERT_GT(len, 0) << name << " at " << std::hex << pc;
            EXPECT_EQ(op.states, 2 * (c.i + c.j + c.k + c.l + c.m) + c.n) << name << " at " << std::hex << pc;
            EXPECT_EQ(op.len, len);
            EXPECT_GE(c.i, len / 2);
            EXPECT_TRUE(op.states % 2 == 0 && op.states >= 2 && op.states <= 24 && op.states != 18 &&
                        op.states != 20)
                << name << " at " << std::hex << pc << ": " << std::dec << (int)op.states;
            pc += len;
            count++;
        }
        EXPECT_GT(count, 20) << name;
    }
}

// Codes of later processors and undefined codes are no instruction: code
// that reaches them stops at the untranslated-code trap instead of running
// something else.
TEST(H8Timing, UndefinedCodesAreNotRun) {
    const std::vector<std::vector<uint8_t>> codes = {
        {0x01, 0x10, 0x6D, 0x70},              // LDM (H8S)
        {0x01, 0x41, 0x07, 0x00},              // LDC #,EXR (H8S)
        {0x01, 0xE0, 0x7B, 0x0C},              // TAS (H8S)
        {0x7B, 0x5C, 0x59, 0x8E}, {0x7B, 0x54, 0x59, 0x8F},  // EEPMOV look-alikes
        {0x57, 0x08}, {0x57, 0x40},            // TRAPA with reserved bits
        {0x01, 0x00, 0x78, 0x20, 0x6B, 0xA0, 0, 0, 0x10, 0},  // MOV.L store d:24 without its bit 7
        {0x01, 0x00, 0x78, 0xA0, 0x6B, 0x20, 0, 0, 0x10, 0},  // MOV.L load d:24 with it
        {0x0A, 0x10}, {0x0F, 0x88}, {0x1A, 0x40}, {0x10, 0x20}, {0x17, 0x20},
        {0x54, 0x00}, {0x56, 0x00}, {0x58, 0x01, 0x00, 0x00}, {0x59, 0x80}, {0x5C, 0x10, 0x00, 0x00},
        {0x70, 0x80}, {0x7C, 0x08, 0x63, 0x00}, {0x7D, 0x00, 0x73, 0x00}, {0x79, 0x70, 0x00, 0x00},
        {0x00, 0x01}, {0x01, 0xC0, 0x52, 0x08}, {0x01, 0xF0, 0x64, 0x80},
        {0x78, 0x10, 0x6A, 0x2A, 0x01, 0x00, 0x00, 0x00},  // d:24 above 24 bits
        {0x79, 0x00, 0x12},                    // cut short
    };
    for (const auto &c : codes) {
        H8Op op;
        for (int adv : {0, 1})
            EXPECT_EQ(h8_decode(c.data(), (uint32_t)c.size(), 0x100, adv, &op, nullptr), 0)
                << std::hex << (int)c[0] << " " << (int)c[1];
    }
}

}  // namespace
