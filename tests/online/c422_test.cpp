// The C422 link chip: the plain register file, the mask commands, arming,
// transmission into the transmit queue, delivery from the receive queue and
// both queue limits.
#include <gtest/gtest.h>

#include "link_test_util.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Drives the chip by hand and checks its registers, its two queues and interrupt pin 4. Tests
// start from link_fresh, and most arm the chip, place starting values with c422_set_register and
// issue commands with c422_write. Time stands still unless clock_set moves it, and completion and
// delivery show up only at the next c422_tick. Outgoing words go from link RAM to tx_queue when
// ctl is written; incoming frames wait in rx_queue until a tick stores them in link RAM. Bit 8 of
// a word marks the end of a frame in both directions.
TEST(C422, UnarmedIsAPlainRegisterFile) {
    link_fresh();
    c422_write(C422_CTL, 0x1234);
    EXPECT_EQ(reg(C422_CTL), 0x1234);
    EXPECT_EQ(c422_state()->tx_busy, 0);
    for (int i = 0; i < 8; i++) c422_write(i, (uint16_t)(0x1111 * (i + 1)));
    for (int i = 0; i < 8; i++) EXPECT_EQ(reg(i + 8), (uint16_t)(0x1111 * (i + 1))) << i;
    c422_write(C422_CTL, 2);  // unarmed: nothing starts
    c422_write(C422_CNT, 3);
    EXPECT_EQ(c422_state()->tx_busy, 0);
    EXPECT_EQ(c422_state()->tx_queue.count, 0);
    // Unarmed tick does nothing even with a frame waiting.
    link_rx_push(make_frame(2).data(), 2);
    c422_tick();
    EXPECT_EQ(reg(C422_ST), 0x1111);
    c422_set_register(9, 0xBEEF);  // index AND 7
    EXPECT_EQ(reg(1), 0xBEEF);
    EXPECT_EQ(cpu_irq_pin_state(4), 0);  // no interrupt update
}

TEST(C422, MaskCommandsForceAndReleasePin4) {
    struct Case {
        int armed;
        uint16_t st;
        std::vector<uint16_t> masks;
        int pin;
    } cases[] = {
        {0, 0, {0xFFFB}, 1},
        {0, 0, {0xFFFB, 0x000F}, 0},
        {0, 0, {0x0003}, 0},
        {0, 0, {0xFFFB, 0x0003}, 1},  // a force in place stays
        {1, 2, {0xFFF9}, 1},
        {1, 2, {0xFFFB, 0x000F}, 0},  // mask 0x000F enables nothing
        {1, 4, {0xFFFB}, 1},
        {1, 6, {0xFFFF}, 0},
    };
    // Armed, a clear mask bit lets the same status bit raise the pin: 0xFFF9 has bits 1 and 2
    // clear, so st 2 raises it, while 0xFFFF blocks st 6. Unarmed, the mask value itself forces or
    // releases the pin, even with st 0. Only the pin after the last mask of a row is compared.
    for (const Case &c : cases) {
        link_fresh();
        if (c.armed) c422_arm(1);
        c422_set_register(C422_ST, c.st);
        for (uint16_t m : c.masks) c422_write(C422_MASK, m);
        EXPECT_EQ(cpu_irq_pin_state(4), c.pin) << c.armed << " st " << c.st << " last mask " << c.masks.back();
    }
}

TEST(C422, ArmedDeliveryRaisesPinUntilTheGameClearsStatus) {
    link_fresh();
    c422_arm(1);
    c422_write(C422_MASK, 0xFFF9);
    // Armed with st 0, the mask alone must leave the pin low; it rises only once a delivery sets
    // st bit 1.
    EXPECT_EQ(cpu_irq_pin_state(4), 0);
    link_rx_push(make_frame(3, 0x10).data(), 3);
    c422_tick();
    EXPECT_EQ(reg(C422_ST) & 2, 2);
    EXPECT_EQ(cpu_irq_pin_state(4), 1);
    // Clearing st drops the pin within the write itself; no tick is needed in between.
    c422_write(C422_ST, 0);
    EXPECT_EQ(cpu_irq_pin_state(4), 0);
}

TEST(C422, TransmissionTimingAndQueue) {
    link_fresh();
    c422_arm(1);
    // Two frames of 2 and 3 words and one word of a third.
    const uint16_t words[] = {0x01, 0x102, 0x03, 0x04, 0x1FF, 0xAA};
    // The high bits 0xFE00 are noise: only the low nine bits of a RAM word reach the queue, so
    // 0xFF02 arrives as 0x102.
    for (int i = 0; i < 6; i++) link_ram_set(0x10 + i, (uint16_t)(words[i] | 0xFE00));
    c422_write(C422_TX, 0x10);
    // Only the low byte is the word count, here 6. The high byte 0x5A has to survive, which the
    // 0x5A00 after completion shows.
    c422_write(C422_CNT, 0x5A06);
    // Set bit 2 beforehand, so that reading 0 after the ctl write proves that the start cleared
    // it.
    c422_set_register(C422_ST, 4);
    clock_set(1000);
    c422_write(C422_CTL, 2);
    EXPECT_EQ(reg(C422_ST) & 4, 0);
    // tx and the queue move on at the ctl write; only the completion bit and the count wait for
    // the clock, until cycle 1000 + 6 * 931 = 6586.
    EXPECT_EQ(reg(C422_TX), 0x16);
    EXPECT_EQ(c422_state()->cycles_per_word, 931u);
    EXPECT_EQ(c422_state()->tx_done_cycle, 1000u + 6 * 931);
    EXPECT_EQ(queue_words(c422_state()->tx_queue), (std::vector<uint16_t>{0x01, 0x102, 0x03, 0x04, 0x1FF}));
    // The sixth word, 0xAA, has no end mark behind it yet. It is held back as the one word of an
    // unfinished frame and stays out of the queue.
    EXPECT_EQ(c422_state()->tx_frame_count, 1);
    // ctl = 2 while busy: stored, st bit 2 cleared, no second transmission.
    clock_set(2000);
    c422_set_register(C422_ST, 4);
    c422_write(C422_CTL, 2);
    EXPECT_EQ(reg(C422_ST) & 4, 0);
    EXPECT_EQ(reg(C422_TX), 0x16);
    // One cycle early, at 6585, the chip must still be busy; the tick at 6586 completes it.
    clock_set(1000 + 6 * 931 - 1);
    c422_tick();
    EXPECT_EQ(reg(C422_ST) & 4, 0);
    clock_set(1000 + 6 * 931);
    c422_tick();
    EXPECT_EQ(reg(C422_ST) & 4, 4);
    EXPECT_EQ(reg(C422_CNT), 0x5A00);
    EXPECT_EQ(c422_state()->tx_busy, 0);
    // The words after the last end mark continue into the next transmission.
    link_ram_set(0x16, 0x1BB);
    c422_write(C422_CNT, 1);
    c422_write(C422_CTL, 2);
    EXPECT_EQ(queue_words(c422_state()->tx_queue),
              (std::vector<uint16_t>{0x01, 0x102, 0x03, 0x04, 0x1FF, 0xAA, 0x1BB}));
}

TEST(C422, CountZeroAndIndexWrap) {
    link_fresh();
    c422_arm(1);
    c422_write(C422_TX, 0x0123);
    // The low byte of 0x0100 is 0. A count of zero sends nothing and leaves tx alone, but still
    // takes one word time before st bit 2 is set.
    c422_write(C422_CNT, 0x0100);
    clock_set(500);
    c422_write(C422_CTL, 2);
    EXPECT_EQ(reg(C422_TX), 0x0123);
    EXPECT_EQ(c422_state()->tx_done_cycle, 500u + 931);
    clock_set(500 + 931);
    c422_tick();
    EXPECT_EQ(reg(C422_ST) & 4, 4);
    EXPECT_EQ(c422_state()->tx_queue.count, 0);

    // tx 0x1FFE and 4 words: words 0x1FFE, 0x1FFF, 0, 1; tx becomes 0x2002.
    link_ram_set(0x1FFE, 0x11);
    link_ram_set(0x1FFF, 0x22);
    link_ram_set(0x0000, 0x33);
    link_ram_set(0x0001, 0x144);
    c422_write(C422_TX, 0x1FFE);
    c422_write(C422_CNT, 4);
    c422_write(C422_CTL, 0);
    c422_write(C422_CTL, 2);
    // Only the RAM index wraps at 0x2000; the register itself keeps counting, 0x1FFE + 4 = 0x2002.
    EXPECT_EQ(reg(C422_TX), 0x2002);
    EXPECT_EQ(queue_words(c422_state()->tx_queue), (std::vector<uint16_t>{0x11, 0x22, 0x33, 0x144}));
}

TEST(C422, BaudSwitch) {
    struct Case {
        const char *baud;
        uint64_t cycles;
    } cases[] = {{nullptr, 931}, {"500", 931}, {"1000", 931}, {"1000000", 1862}, {"x", 931},
                 {"1e12", 1}};
    // Half the default speed doubles the word time from 931 to 1862 cycles. The values 500, 1000
    // and x leave the default in place, and a huge rate still costs 1 cycle a word, not 0.
    for (const Case &c : cases) {
        link_fresh();
        if (c.baud) setenv("QP7_LINK_BAUD", c.baud, 1);
        c422_arm(1);
        c422_write(C422_CTL, 2);
        EXPECT_EQ(c422_state()->cycles_per_word, c.cycles) << (c.baud ? c.baud : "unset");
        // Kept for the rest of the run.
        setenv("QP7_LINK_BAUD", "100000", 1);
        // Move well past the first transmission so that the tick ends it. Otherwise the next ctl
        // write would find the chip busy and start nothing, and the kept rate would not be put to
        // the test.
        clock_set(100000);
        c422_tick();
        c422_write(C422_CTL, 2);
        EXPECT_EQ(c422_state()->cycles_per_word, c.cycles);
    }
    unsetenv("QP7_LINK_BAUD");
}

TEST(C422, TwoFramesDeliveredOneAtATimeWithRxWrap) {
    link_fresh();
    c422_arm(1);
    // rx is advanced before each store, into the upper half of link RAM at 0x1000 + rx. From
    // 0x0FFE the three words land at 0x1FFF, 0x1000 and 0x1001, and rx ends at 1.
    c422_set_register(C422_RX, 0x0FFE);
    link_rx_push(make_frame(3, 0x21).data(), 3);
    link_rx_push(make_frame(2, 0x31).data(), 2);
    c422_tick();
    EXPECT_EQ(reg(C422_RX), 0x0001);
    EXPECT_EQ(link_ram_get(0x1FFF), 0x21);
    EXPECT_EQ(link_ram_get(0x1000), 0x22);
    EXPECT_EQ(link_ram_get(0x1001), 0x123);
    EXPECT_EQ(c422_state()->rx_queue.count, 2);
    c422_tick();  // st bit 1 still set: the second waits
    EXPECT_EQ(reg(C422_RX), 0x0001);
    c422_write(C422_ST, 0);
    c422_tick();
    EXPECT_EQ(reg(C422_RX), 0x0003);
    EXPECT_EQ(link_ram_get(0x1002), 0x31);
    EXPECT_EQ(link_ram_get(0x1003), 0x132);
    EXPECT_EQ(c422_state()->rx_queue.count, 0);
    // A queue without any end mark is emptied.
    c422_write(C422_ST, 0);
    const uint16_t loose[] = {1, 2};
    link_rx_queue_push(loose, 2);
    c422_tick();
    EXPECT_EQ(c422_state()->rx_queue.count, 0);
    EXPECT_EQ(reg(C422_RX), 0x0003);
}

TEST(C422, ArmingStartsAPendingTransmissionAndDisarmingClears) {
    link_fresh("1");
    link_ram_set(0, 0x05);
    link_ram_set(1, 0x06);
    link_ram_set(2, 0x107);
    c422_write(C422_CNT, 0x0003);
    // Unarmed, the start command is merely stored in ctl. Arming finds it there and carries it out
    // with the tx and cnt written earlier.
    c422_write(C422_CTL, 2);
    EXPECT_EQ(c422_state()->tx_busy, 0);
    c422_set_register(C422_ST, 6);
    CaptureStderr();
    EXPECT_EQ(c422_arm(1), 1);
    EXPECT_EQ(c422_arm(1), 1);  // already armed: nothing
    EXPECT_EQ(c422_state()->tx_busy, 1);
    EXPECT_EQ(reg(C422_TX), 3);
    EXPECT_EQ(queue_words(c422_state()->tx_queue), (std::vector<uint16_t>{0x05, 0x06, 0x107}));
    // Put a frame in the receive queue too, so that disarming has something to clear on both
    // sides.
    link_rx_push(make_frame(2).data(), 2);
    EXPECT_EQ(c422_arm(0), 0);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[LINK] f0 C422 ARMED (the link is up)\n"), 1) << err;
    EXPECT_EQ(count_of(err, "[LINK] f0 C422 unarmed (plain registers)\n"), 1) << err;
    EXPECT_EQ(reg(C422_ST), 0);
    EXPECT_EQ(reg(C422_CTL), 2);  // registers survive
    EXPECT_EQ(c422_state()->tx_queue.count, 0);
    EXPECT_EQ(c422_state()->rx_queue.count, 0);
    EXPECT_EQ(c422_state()->tx_busy, 0);
}

TEST(C422, TransmitQueueFullDropsTheNewFrame) {
    link_fresh("1");
    c422_arm(1);
    board_frame_counter = 77;
    // 8 frames of 1000 words fill 8000 of 8192 words; the ninth is dropped.
    for (int i = 0; i < 1000; i++) link_ram_set(i, (uint16_t)(i == 999 ? 0x1AB : i & 0xFF));
    CaptureStderr();
    for (int k = 0; k < 9; k++) {
        c422_write(C422_TX, 0);
        // 1000 words in four transmissions of 250.
        for (int part = 0; part < 4; part++) {
            // 250 words take 250 * 931 = 232750 cycles, so a step of 1000000 ends the previous
            // transmission before the next start.
            clock_set(cpu_cycles_total + 1000000);
            c422_tick();
            // The count is one byte wide, hence the split into parts of 250. tx is set only at the
            // start of a round and carries on from part to part.
            c422_write(C422_CNT, 250);
            c422_write(C422_CTL, 2);
        }
    }
    std::string err = GetCapturedStderr();
    EXPECT_EQ(c422_state()->tx_queue.count, 8000);
    EXPECT_EQ(count_of(err, "[LINK] f77 transmit queue full: a frame of 1000 words dropped\n"), 1) << err;
    // Popping within a budget takes whole frames only.
    static uint16_t dst[8192];
    // Two frames make 2000 words and a third would pass 2500. With a budget of 999 even one frame
    // does not fit, so nothing is taken and it stays queued.
    EXPECT_EQ(link_tx_queue_pop(dst, 2500), 2000);
    EXPECT_EQ(dst[999], 0x1AB);
    EXPECT_EQ(c422_state()->tx_queue.count, 6000);
    EXPECT_EQ(link_tx_queue_pop(dst, 999), 0);
}

TEST(C422, TooLongFramesAreDroppedAtAssembly) {
    struct Case {
        int words;
        bool kept;
    } cases[] = {{1011, true}, {1012, false}, {1024, false}, {1100, false}};
    // The limit lies between 1011 and 1012 words. The one-word frame sent behind each long one
    // shows that assembly starts afresh after a drop.
    for (const Case &c : cases) {
        link_fresh("1");
        c422_arm(1);
        board_frame_counter = 5;
        for (int i = 0; i < c.words; i++) link_ram_set(i, (uint16_t)(i == c.words - 1 ? 0x100 | (i & 0xFF) : i & 0xFF));
        link_ram_set(c.words, 0x1EE);  // a short frame after it
        CaptureStderr();
        int left = c.words + 1, pos = 0;
        while (left > 0) {
            // A transmission carries at most 255 words: 1013 words go out as 255, 255, 255 and
            // 248.
            int n = left > 255 ? 255 : left;
            c422_write(C422_TX, (uint16_t)pos);
            clock_set(cpu_cycles_total + 1000000);
            c422_tick();
            c422_write(C422_CNT, (uint16_t)n);
            c422_write(C422_CTL, 2);
            pos += n;
            left -= n;
        }
        std::string err = GetCapturedStderr();
        const LinkWordQueue &q = c422_state()->tx_queue;
        if (c.kept) {
            ASSERT_EQ(q.count, c.words + 1);
            EXPECT_EQ(q.words[c.words - 1], 0x100 | ((c.words - 1) & 0xFF));
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(queue_words(q), std::vector<uint16_t>{0x1EE}) << c.words;
            char line[120];
            // The message gives the full length, so words are still counted beyond the limit: a
            // frame of 1100 is reported as 1100, and only once.
            snprintf(line, sizeof line, "[LINK] f5 a frame of %d words is too long for the link: dropped\n", c.words);
            EXPECT_EQ(count_of(err, line), 1) << err;
        }
    }
}

TEST(C422, ReceiveQueueLimits) {
    link_fresh("1");
    c422_arm(1);
    board_frame_counter = 9;
    CaptureStderr();
    // A single frame may pass 4096 words.
    std::vector<uint16_t> big = make_frame(6000);
    link_rx_queue_push(big.data(), 6000);
    EXPECT_EQ(c422_state()->rx_queue.count, 6000);
    // The next frame drops it: the queue may not pass 4096 with two frames.
    link_rx_queue_push(make_frame(10).data(), 10);
    EXPECT_EQ(c422_state()->rx_queue.count, 10);
    // Four frames of 1000 fit beside it; the fifth drops the two oldest.
    for (int k = 0; k < 4; k++) link_rx_queue_push(make_frame(1000, k).data(), 1000);
    EXPECT_EQ(c422_state()->rx_queue.count, 4010);
    // 4010 + 1000 = 5010 words. Dropping the frame of 10 leaves 5000, still over 4096, so the
    // first frame of 1000 goes as well and 4000 remain.
    link_rx_queue_push(make_frame(1000, 9).data(), 1000);
    EXPECT_EQ(c422_state()->rx_queue.count, 4000);
    EXPECT_EQ(c422_state()->rx_queue.words[0], 1);  // the frame numbered from 1 is now oldest
    // Refused: nothing, and more than the queue holds.
    link_rx_queue_push(big.data(), 0);
    std::vector<uint16_t> huge = make_frame(8193);
    link_rx_queue_push(huge.data(), 8193);
    link_rx_push(huge.data(), 8193);
    EXPECT_EQ(c422_state()->rx_queue.count, 4000);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[LINK] f9 receive queue behind: 1 old frame(s) dropped\n"), 1) << err;
    EXPECT_EQ(count_of(err, "[LINK] f9 receive queue behind: 2 old frame(s) dropped\n"), 1) << err;
    // At log level 0 the drops are silent.
    link_fresh();
    c422_arm(1);
    CaptureStderr();
    link_rx_queue_push(big.data(), 6000);
    // The second push passes the limit and drops the first frame, this time without a message.
    link_rx_queue_push(big.data(), 6000);
    EXPECT_EQ(GetCapturedStderr(), "");
}
