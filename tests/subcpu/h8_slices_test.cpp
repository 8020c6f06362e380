// Slicing does not change a run: the same program run in slices of random
// budgets ends with the same registers, states and callback traffic as one
// run in a single slice.
#include <random>

#include "h8_testutil.h"

namespace {

// What one run leaves behind, the final registers with their counters and the ordered list of
// memory accesses, so a run in one slice and a run in many can be compared field by field.
struct Result {
    H8Context ctx;
    std::vector<H8FlatAccess> log;
};

// A null rng spends total in one slice. Otherwise progress is judged by states, not budget, since
// each round overwrites what the last slice left in budget.
Result run(const H8Fixture &fx, int64_t total, std::mt19937 *rng) {
    H8TestCode code(fx);
    Result r;
    H8Flat mem;
    h8_flat_context(fx, &r.ctx, &mem);
    mem.record = true;
    r.ctx.pc = fx.sym("mix");
    r.ctx.ccr = 0x80;
    const int64_t end = r.ctx.states + total;
    if (!rng) {
        r.ctx.budget = (int32_t)total;
        h8_code_run(&code.code, &r.ctx);
    } else {
        // Draws from -3 to 0 call the engine with nothing to spend.
        std::uniform_int_distribution<int> pick(-3, 60);
        while (r.ctx.states < end) {
            int b = pick(*rng);
            // With 2 states left a draw of 40 becomes 2, so the last slice aims at the same end as
            // the single run.
            if (b > end - r.ctx.states) b = (int)(end - r.ctx.states);
            r.ctx.budget = b;
            h8_code_run(&code.code, &r.ctx);
        }
    }
    r.log = mem.log;
    return r;
}

TEST(H8Slices, RandomBudgetsGiveTheSameRun) {
    for (int advanced : {1, 0}) {
        H8Fixture fx = h8_load_fixture(advanced ? "loop_adv" : "loop_norm", advanced);
        ASSERT_TRUE(fx.ok);
        const int64_t total = 30000;
        Result one = run(fx, total, nullptr);
        ASSERT_EQ(one.ctx.sleeping, 0);
        // A run that slept or hardly touched memory would prove little below.
        ASSERT_GT(one.log.size(), 1000u);
        for (unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 rng(seed);
            Result many = run(fx, total, &rng);
            for (int i = 0; i < 8; i++) EXPECT_EQ(many.ctx.er[i], one.ctx.er[i]) << "er" << i << " seed " << seed;
            EXPECT_EQ(many.ctx.pc, one.ctx.pc);
            EXPECT_EQ(many.ctx.ccr, one.ctx.ccr);
            EXPECT_EQ(many.ctx.states, one.ctx.states);
            EXPECT_EQ(many.ctx.sleeping, 0);
            // Must hold before the loop, which indexes both logs by the length of one.
            ASSERT_EQ(many.log.size(), one.log.size()) << "seed " << seed;
            for (size_t i = 0; i < one.log.size(); i++) {
                const H8FlatAccess &a = one.log[i], &b = many.log[i];
                ASSERT_TRUE(a.kind == b.kind && a.bits == b.bits && a.address == b.address && a.value == b.value)
                    << "access " << i << " seed " << seed;
            }
        }
    }
}

}  // namespace
