// EEPMOV block moves and TRAPA exceptions in both modes: counts, overlapping
// ranges, the whole move in one step, the exception frame and the return
// through RTE.
#include "h8_testutil.h"

namespace {

struct MoveCase {
    int advanced;
    const char *label;  // x_eepmov_b or x_eepmov_w
    uint32_t er4, er5, er6;
    uint32_t count;     // bytes moved
};

// Runs the move from a one-state slice: the move is never split, so an
// interrupt pending meanwhile is taken only after it, at the next
// instruction.
TEST(H8Eepmov, MovesTheWholeBlockInOneStep) {
    const MoveCase cases[] = {
        {1, "x_eepmov_b", 0x12345600, 0x2000, 0x3000, 0},
        {1, "x_eepmov_b", 0x12345601, 0x2000, 0x3000, 1},
        {1, "x_eepmov_b", 0x123456FF, 0x2000, 0x3000, 255},
        {1, "x_eepmov_w", 0xABCD0000, 0x2000, 0x3000, 0},
        {1, "x_eepmov_w", 0xABCD0001, 0x2000, 0x3000, 1},
        {1, "x_eepmov_w", 0xABCD00FF, 0x2000, 0x3000, 255},
        {1, "x_eepmov_w", 0xABCD1234, 0xFFF000, 0x2000, 0x1234},  // the source wraps at 16 MiB
        {0, "x_eepmov_b", 0x000000FF, 0x2000, 0x3000, 255},
        {0, "x_eepmov_w", 0x00000300, 0x2000, 0x3000, 0x300},
        {0, "x_eepmov_w", 0x00000004, 0x0001FFFE, 0x3000, 4},  // normal mode: 16-bit addresses
    };
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(std::string(c.advanced ? "advanced " : "normal ") + c.label + " " + std::to_string(c.count));
        H8Fixture fx = h8_load_fixture(c.advanced ? "forms_adv" : "forms_norm", c.advanced);
        ASSERT_TRUE(fx.ok);
        H8TestCode code(fx);
        ASSERT_TRUE(h8_code_extend(&code.code, fx.sym(c.label)));
        H8Context ctx;
        H8Flat mem;
        h8_flat_context(fx, &ctx, &mem);
        const uint32_t am = c.advanced ? 0xFFFFFF : 0xFFFF;
        for (uint32_t i = 0; i < c.count + 4; i++) mem.mem[(c.er5 + i) & am] = (uint8_t)(i * 7 + 1);
        ctx.er[4] = c.er4;
        ctx.er[5] = c.er5;
        ctx.er[6] = c.er6;
        ctx.ccr = 0x2B;
        ctx.pc = fx.sym(c.label);
        ctx.budget = 1;
        mem.record = true;
        h8_code_run(&code.code, &ctx);

        const int32_t states = 8 + 4 * (int32_t)c.count;
        EXPECT_EQ(ctx.pc, fx.sym(std::string(c.label) + "_end"));
        EXPECT_EQ(ctx.states, states);
        EXPECT_EQ(ctx.budget, 1 - states);
        EXPECT_EQ(ctx.ccr, 0x2B);  // flags untouched
        EXPECT_EQ(ctx.er[4], c.er4 & (std::string(c.label) == "x_eepmov_b" ? ~0xFFu : ~0xFFFFu));
        EXPECT_EQ(ctx.er[5], c.er5 + c.count);
        EXPECT_EQ(ctx.er[6], c.er6 + c.count);
        ASSERT_EQ(mem.log.size(), 2 * c.count);
        for (uint32_t i = 0; i < c.count; i++) {
            const H8FlatAccess &r = mem.log[2 * i], &w = mem.log[2 * i + 1];
            uint8_t v = (uint8_t)(i * 7 + 1);
            EXPECT_TRUE(r.kind == 'R' && r.bits == 8 && r.address == ((c.er5 + i) & am) && r.value == v) << i;
            EXPECT_TRUE(w.kind == 'W' && w.bits == 8 && w.address == ((c.er6 + i) & am) && w.value == v) << i;
        }
        EXPECT_EQ(mem.mem[(c.er6 + c.count) & am], 0);  // not one byte more
    }
}

// Overlapping ranges move byte by byte upwards: a destination one above the
// source repeats the first byte; one below shifts the block down.
TEST(H8Eepmov, OverlappingRangesMoveByteByByte) {
    H8Fixture fx = h8_load_fixture("forms_adv", 1);
    ASSERT_TRUE(fx.ok);
    H8TestCode code(fx);
    ASSERT_TRUE(h8_code_extend(&code.code, fx.sym("x_eepmov_b")));
    for (int up : {1, 0}) {
        H8Context ctx;
        H8Flat mem;
        h8_flat_context(fx, &ctx, &mem);
        for (int i = 0; i < 6; i++) mem.mem[0x2000 + i] = (uint8_t)(0xA0 + i);
        ctx.er[4] = 4;
        ctx.er[5] = up ? 0x2000 : 0x2001;
        ctx.er[6] = up ? 0x2001 : 0x2000;
        ctx.pc = fx.sym("x_eepmov_b");
        ctx.budget = 1;
        h8_code_run(&code.code, &ctx);
        std::vector<uint8_t> got(mem.mem.begin() + 0x2000, mem.mem.begin() + 0x2006);
        std::vector<uint8_t> want = up ? std::vector<uint8_t>{0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA5}
                                       : std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA4, 0xA5};
        EXPECT_EQ(got, want) << up;
    }
}

int ui_is_mask(const H8Context *) { return 1; }

// TRAPA #2 enters the handler through vector 10 with the frame an interrupt
// writes; the handler sees I (and UI when the controller uses it as a mask)
// and RTE returns after the TRAPA with the old CCR.
TEST(H8Trapa, EntersThroughTheVectorAndReturnsThroughRte) {
    for (int advanced : {1, 0}) {
        for (int ui : {0, 1}) {
            SCOPED_TRACE(std::string(advanced ? "advanced" : "normal") + (ui ? ", UI a mask" : ""));
            H8Fixture fx = h8_load_fixture(advanced ? "forms_adv" : "forms_norm", advanced);
            ASSERT_TRUE(fx.ok);
            H8TestCode code(fx);
            if (ui) code.code.ui_mask = ui_is_mask;
            ASSERT_TRUE(h8_code_extend(&code.code, fx.sym("x_trap")));
            H8Context ctx;
            H8Flat mem;
            h8_flat_context(fx, &ctx, &mem);
            const uint32_t handler = fx.sym("x_handler"), ret = fx.sym("x_trap_ret");
            if (advanced) {
                mem.mem[0x28] = 0;
                mem.mem[0x29] = (uint8_t)(handler >> 16);
                mem.mem[0x2A] = (uint8_t)(handler >> 8);
                mem.mem[0x2B] = (uint8_t)handler;
            } else {
                mem.mem[0x14] = (uint8_t)(handler >> 8);
                mem.mem[0x15] = (uint8_t)handler;
            }
            ctx.er[7] = 0x12004000;
            ctx.ccr = 0x0D;
            ctx.pc = fx.sym("x_trap");
            ctx.budget = 14 + 2 + 2 + 10;  // TRAPA, MOV.B, STC, RTE
            mem.record = true;
            h8_code_run(&code.code, &ctx);

            EXPECT_EQ(ctx.pc, ret);
            EXPECT_EQ(ctx.budget, 0);
            EXPECT_EQ(ctx.states, 28);
            EXPECT_EQ(ctx.sleeping, 0);
            EXPECT_EQ(ctx.er[0] & 0xFFFF, ui ? 0xC155u : 0x8155u);  // CCR in the handler after its MOV.B
            EXPECT_EQ(ctx.ccr, 0x0D);
            EXPECT_EQ(ctx.er[7], 0x12004000u);
            char want[160];
            if (advanced)
                std::snprintf(want, sizeof want,
                              "W16 3FFC=D%02X W16 3FFE=%X R16 28=%X R16 2A=%X R16 3FFC=D%02X R16 3FFE=%X",
                              ret >> 16, ret & 0xFFFF, handler >> 16, handler & 0xFFFF, ret >> 16, ret & 0xFFFF);
            else
                std::snprintf(want, sizeof want, "W16 3FFE=%X W16 3FFC=D0D R16 14=%X R16 3FFC=D0D R16 3FFE=%X", ret,
                              handler, ret);
            EXPECT_EQ(h8_flat_trace(&mem), want);
        }
    }
}

// The board's programs keep the UI question across loads.
TEST(H8Trapa, BoardProgramAsksTheControllerAboutUi) {
    H8Fixture fx = h8_load_fixture("forms_adv", 1);
    ASSERT_TRUE(fx.ok);
    // Reset vector at the TRAPA, vector 10 at the handler.
    std::vector<uint8_t> image = fx.image;
    const uint32_t trap = fx.sym("x_trap"), handler = fx.sym("x_handler");
    for (int i = 0; i < 4; i++) {
        image[i] = (uint8_t)(trap >> (24 - 8 * i));
        image[0x28 + i] = (uint8_t)(handler >> (24 - 8 * i));
    }
    h8_sub_program_set_ui_mask(ui_is_mask);
    ASSERT_EQ(h8_sub_program_load(image.data(), (uint32_t)image.size()), 1);
    H8Context ctx{};
    H8Flat mem;
    h8_flat_attach(&mem, &ctx, 1, image.data(), image.size());
    ctx.er[7] = 0x4000;
    ctx.pc = trap;
    ctx.budget = 1;
    h8_sub_program(&ctx);
    EXPECT_EQ(ctx.pc, handler);
    EXPECT_EQ(ctx.ccr, 0xC0);
    h8_sub_program_set_ui_mask(nullptr);
    h8_sub_program_load(nullptr, 0);
}

}  // namespace
