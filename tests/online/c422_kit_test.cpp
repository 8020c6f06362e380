// The C422 through the bus from a kit program: transmission timing by board
// time, the transmit queue it fills and delivery into link RAM.
#include <gtest/gtest.h>

#include "link_test_util.h"
#include "support/mips_kit.h"

namespace {

KitRun run_timing(const char *baud) {
    KitOptions opt;
    if (baud) opt.env.push_back({"QP7_LINK_BAUD", baud});
    opt.before = [] {
        c422_reset();
        link_reset();
        c422_arm(1);
        c422_set_register(C422_RX, 0x0FFE);
        const uint16_t a[] = {0x0A1, 0x0A2, 0x1A3};
        const uint16_t b[] = {0x1B1};
        link_rx_queue_push(a, 3);
        link_rx_queue_push(b, 1);
    };
    opt.after = [] {
        const LinkWordQueue &q = c422_state()->tx_queue;
        kit_user()[0] = (uint64_t)q.count;
        for (int i = 0; i < q.count && i < 8; i++) kit_user()[1 + i] = q.words[i];
        kit_user()[9] = c422_state()->cycles_per_word;
    };
    return kit_run("c422_timing", opt);
}

}  // namespace

TEST(C422Kit, TimingAndDeliveryThroughTheBus) {
    struct Case {
        const char *baud;
        uint64_t per_word;
    } cases[] = {{nullptr, 931}, {"1000000", 1862}};
    for (const Case &c : cases) {
        KitRun r = run_timing(c.baud);
        ASSERT_TRUE(r.have_state) << r.err;
        ASSERT_EQ(r.st.returned, 1) << r.err;
        ASSERT_EQ(r.st.mailbox[0], 0u) << "check " << r.st.mailbox[0];
        const uint32_t *m = r.st.mailbox;
        EXPECT_EQ(r.st.user[9], c.per_word);
        // Count runs at half the board clock; st bit 2 is seen at the first
        // slice end past the completion (slices are at most 1000 cycles).
        uint64_t three = 2ull * m[2], empty = 2ull * m[6];
        EXPECT_GE(three, 3 * c.per_word - 2);
        EXPECT_LE(three, 3 * c.per_word + 2100);
        EXPECT_GE(empty, c.per_word - 2);
        EXPECT_LE(empty, c.per_word + 2100);
        EXPECT_EQ(m[3] & 4, 0u);
        EXPECT_EQ(m[4], 0x4400u);
        EXPECT_EQ(m[5], 3u);
        EXPECT_EQ(m[7], 3u);
        EXPECT_EQ(r.st.user[0], 3u);
        EXPECT_EQ(r.st.user[1], 0x11u);
        EXPECT_EQ(r.st.user[2], 0x22u);
        EXPECT_EQ(r.st.user[3], 0x133u);
        // Delivery: rx wraps from 0x0FFF to 0; the second frame waits for st.
        EXPECT_EQ(m[8], 1u);
        EXPECT_EQ(m[9], 0x0A1u);
        EXPECT_EQ(m[10], 0x0A2u);
        EXPECT_EQ(m[11], 0x1A3u);
        EXPECT_EQ(m[12], 1u);
        EXPECT_EQ(m[13], 2u);
        EXPECT_EQ(m[14], 0x1B1u);
    }
}
