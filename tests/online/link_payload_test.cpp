// The link payload: frames the game transmitted packed with their repeats,
// the partner's payloads unpacked into the receive queue, and the session
// callbacks that arm and disarm the chip.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "link_test_util.h"
#include "menu/menu_state.h"
#include "online/net_proto.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

void tx_push(const std::vector<uint16_t> &f) {
    LinkWordQueue &q = c422_state()->tx_queue;
    memcpy(q.words + q.count, f.data(), f.size() * 2);
    q.count += (int)f.size();
}

struct Entry {
    uint16_t seq;
    std::vector<uint8_t> bytes;
};

std::vector<Entry> entries(const uint8_t *p) {
    std::vector<Entry> out;
    int pos = 1;
    for (int e = 0; e < p[0]; e++) {
        Entry en;
        en.seq = (uint16_t)(p[pos] << 8 | p[pos + 1]);
        int len = p[pos + 2] << 8 | p[pos + 3];
        en.bytes.assign(p + pos + 4, p + pos + 4 + len);
        out.push_back(en);
        pos += 4 + len;
    }
    return out;
}

// A payload written by hand: entries of (seq, length, first byte value).
std::vector<uint8_t> payload(const std::vector<std::array<int, 3>> &es, uint32_t counter = 0,
                             int state = -1) {
    std::vector<uint8_t> p(1024, 0);
    p[0] = (uint8_t)es.size();
    int pos = 1;
    for (auto &e : es) {
        if (pos + 4 > 1016) break;  // the rest cannot be written
        p[pos] = (uint8_t)(e[0] >> 8);
        p[pos + 1] = (uint8_t)e[0];
        p[pos + 2] = (uint8_t)(e[1] >> 8);
        p[pos + 3] = (uint8_t)e[1];
        for (int i = 0; i < e[1] && pos + 4 + i < 1024; i++) p[pos + 4 + i] = (uint8_t)(e[2] + i);
        pos += 4 + e[1];
    }
    if (state >= 0) {
        p[1016] = 'Z';
        p[1017] = '3';
        p[1018] = (uint8_t)state;
    }
    p[1020] = (uint8_t)(counter >> 24);
    p[1021] = (uint8_t)(counter >> 16);
    p[1022] = (uint8_t)(counter >> 8);
    p[1023] = (uint8_t)counter;
    return p;
}

void session(int slot) {
    CaptureStderr();
    link_on_session_start(slot, 2);
    GetCapturedStderr();
}

}  // namespace

TEST(LinkPayload, RecordValues) {
    const NetGame &g = link_net_game;
    EXPECT_EQ(memcmp(g.game_id, "z3\0\0", 4), 0);
    EXPECT_EQ(g.version, 1);
    EXPECT_EQ(g.max_players, 2);
    EXPECT_EQ(g.frame_size, 1024);
    EXPECT_STREQ(g.env_prefix, "QP7_NET");
    EXPECT_STREQ(g.session_noun, "game");
    EXPECT_EQ(g.allow_v1, 0);
    EXPECT_EQ(g.produce_frame, link_build_payload);
    EXPECT_EQ(g.consume_frame, link_on_peer_payload);
    EXPECT_STREQ(link_slot_name(0), "Left / Red (Oskarin)");
    EXPECT_STREQ(link_slot_name(1), "Right / Blue (Velmo)");
    EXPECT_STREQ(link_slot_name(2), "");
    EXPECT_STREQ(link_slot_name(-1), "");
}

TEST(LinkPayload, SessionStartAndEnd) {
    link_fresh();
    CaptureStderr();
    link_on_session_start(2, 3);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err, "[QP7] online: slot 2 -- Vortrel 2 links two cabinets; staying alone\n");
    EXPECT_EQ(link_in_session(), 0);
    EXPECT_EQ(c422_is_armed(), 0);

    link_state()->frames_out = 5;
    CaptureStderr();
    link_on_session_start(1, 2);
    err = GetCapturedStderr();
    EXPECT_NE(err.find("[QP7] online: cabinet Right/Blue (slot 1 of 2) -- the link is up\n"), std::string::npos) << err;
    EXPECT_EQ(link_in_session(), 1);
    EXPECT_EQ(c422_is_armed(), 1);
    EXPECT_EQ(link_state()->frames_out, 0u);
    EXPECT_STREQ(menu_hint_text, "Linked: you are the RIGHT / BLUE cabinet -- wait for the left player to start");
    EXPECT_EQ(menu_hint_frames, 400);

    link_state()->frames_out = 3;
    link_state()->frames_in = 4;
    link_state()->repeats = 5;
    link_state()->partner_state = 2;
    CaptureStderr();
    link_on_session_end();
    err = GetCapturedStderr();
    EXPECT_EQ(err, "[QP7] online: session over (link frames out 3, in 4, repeats 5)\n");
    EXPECT_EQ(link_in_session(), 0);
    EXPECT_EQ(c422_is_armed(), 0);
    EXPECT_EQ(link_state()->session_slot, -1);
    EXPECT_EQ(link_state()->partner_state, -1);
    EXPECT_STREQ(menu_hint_text, "The link is down: playing alone");

    CaptureStderr();
    link_on_session_start(0, 2);
    GetCapturedStderr();
    EXPECT_STREQ(menu_hint_text, "Linked: you are the LEFT / RED cabinet -- coin in and start first");
}

TEST(LinkPayload, RepeatedFrameIsAResend) {
    link_fresh();
    session(0);
    cpu_ram[LINK_STATE_BYTE] = 7;
    board_frame_counter = 0x01020304;
    tx_push(make_frame(3, 0x10));  // A
    tx_push(make_frame(3, 0x10));  // A again
    tx_push(make_frame(2, 0x20));  // B
    uint8_t buf[1024];
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(link_build_payload(buf), 1);
    EXPECT_EQ(link_state()->frames_out, 2u);
    EXPECT_EQ(link_state()->resends, 1u);
    auto es = entries(buf);
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].seq, 0);
    EXPECT_EQ(es[0].bytes, (std::vector<uint8_t>{0x10, 0x11, 0x12}));
    EXPECT_EQ(es[1].seq, 1);
    EXPECT_EQ(es[1].bytes, (std::vector<uint8_t>{0x20, 0x21}));
    EXPECT_EQ(buf[1 + 7 + 6], 0);  // zero after the entries
    EXPECT_EQ(buf[1015], 0);
    EXPECT_EQ(buf[1016], 'Z');
    EXPECT_EQ(buf[1017], '3');
    EXPECT_EQ(buf[1018], 7);
    EXPECT_EQ(buf[1019], 0);
    EXPECT_EQ(buf[1020], 1);
    EXPECT_EQ(buf[1023], 4);
    // The next payload repeats both.
    uint8_t again[1024];
    link_build_payload(again);
    EXPECT_EQ(memcmp(buf, again, 1024), 0);
    cpu_ram[LINK_STATE_BYTE] = 0;
}

TEST(LinkPayload, NewestFramesThatFit) {
    link_fresh();
    session(0);
    for (int i = 0; i < 70; i++) tx_push(make_frame(2, i));
    uint8_t buf[1024];
    link_build_payload(buf);
    auto es = entries(buf);
    ASSERT_EQ(es.size(), 64u);
    EXPECT_EQ(es[0].seq, 6);
    EXPECT_EQ(es[0].bytes[0], 6);
    EXPECT_EQ(es[63].seq, 69);

    // One frame of the largest size fills the payload exactly.
    tx_push(make_frame(1011, 3));
    link_build_payload(buf);
    es = entries(buf);
    ASSERT_EQ(es.size(), 1u);
    EXPECT_EQ(es[0].seq, 70);
    EXPECT_EQ(es[0].bytes.size(), 1011u);
    // A newest frame too big for any payload: nothing until a newer one.
    tx_push(make_frame(1012, 3));
    link_build_payload(buf);
    EXPECT_EQ(buf[0], 0);
    tx_push(make_frame(5, 3));
    tx_push(make_frame(6, 3));
    link_build_payload(buf);
    es = entries(buf);
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].seq, 72);
    EXPECT_EQ(es[1].seq, 73);
}

TEST(LinkPayload, SequenceNumbersWrap) {
    link_fresh();
    session(1);
    link_state()->next_seq = 0xFFFE;
    tx_push(make_frame(1, 1));
    tx_push(make_frame(1, 2));
    tx_push(make_frame(1, 3));
    uint8_t buf[1024];
    link_build_payload(buf);
    auto es = entries(buf);
    ASSERT_EQ(es.size(), 3u);
    EXPECT_EQ(es[0].seq, 0xFFFE);
    EXPECT_EQ(es[1].seq, 0xFFFF);
    EXPECT_EQ(es[2].seq, 0x0000);

    // Receiving: 0xFFFF then 0 is newer.
    link_on_peer_payload(0, payload({{0xFFFF, 2, 0x40}}).data(), 0);
    link_on_peer_payload(0, payload({{0xFFFF, 2, 0x40}, {0x0000, 1, 0x50}}).data(), 0);
    EXPECT_EQ(link_state()->frames_in, 2u);
    EXPECT_EQ(link_state()->repeats, 1u);
    EXPECT_EQ(queue_words(c422_state()->rx_queue), (std::vector<uint16_t>{0x40, 0x141, 0x150}));
}

TEST(LinkPayload, RepeatsAreNotPushedAgain) {
    link_fresh();
    session(1);
    link_on_peer_payload(0, payload({{5, 1, 5}, {6, 1, 6}, {7, 1, 7}, {8, 1, 8}, {9, 1, 9}}).data(), 0);
    EXPECT_EQ(link_state()->frames_in, 5u);
    EXPECT_EQ(c422_state()->rx_queue.count, 5);
    link_on_peer_payload(0, payload({{5, 1, 5}, {6, 1, 6}, {7, 1, 7}, {8, 1, 8}, {9, 1, 9}}).data(), 0);
    EXPECT_EQ(link_state()->repeats, 5u);
    EXPECT_EQ(link_state()->frames_in, 5u);
    EXPECT_EQ(c422_state()->rx_queue.count, 5);
}

TEST(LinkPayload, AgesAndPartnerState) {
    link_fresh();
    session(0);
    board_frame_counter = 100;
    link_on_peer_payload(1, payload({}, 0, 3).data(), 0);  // counter 0: no age
    EXPECT_EQ(link_state()->age_count, 0);
    EXPECT_EQ(link_state()->partner_state, 3);
    link_on_peer_payload(1, payload({}, 97).data(), 0);  // no marker: state kept
    link_on_peer_payload(1, payload({}, 91, 4).data(), 0);
    EXPECT_EQ(link_state()->age_count, 2);
    EXPECT_EQ(link_state()->age_sum, 12);
    EXPECT_EQ(link_state()->age_max, 9);
    EXPECT_EQ(link_state()->partner_state, 4);
    board_frame_counter = 0;
}

TEST(LinkPayload, OnlyThePartnersSlotIsTaken) {
    link_fresh();
    auto p = payload({{1, 2, 0x10}}, 0, 2);
    link_on_peer_payload(1, p.data(), 0);  // outside a session
    EXPECT_EQ(link_state()->frames_in, 0u);
    session(0);
    link_on_peer_payload(0, p.data(), 0);  // own slot
    link_on_peer_payload(2, p.data(), 0);  // not the partner
    link_on_peer_payload(-1, p.data(), 0);
    EXPECT_EQ(link_state()->frames_in, 0u);
    EXPECT_EQ(link_state()->partner_state, -1);
    link_on_peer_payload(1, p.data(), 0);
    EXPECT_EQ(link_state()->frames_in, 1u);
}

TEST(LinkPayload, BrokenFramingIsUsedUpToTheBadEntry) {
    struct Case {
        const char *what;
        std::vector<std::array<int, 3>> es;
        int count;  // byte 0 as sent, -1: the number of entries
        uint64_t taken;
    } cases[] = {
        {"length 0", {{1, 2, 1}, {2, 0, 1}, {3, 2, 1}}, -1, 1},
        {"length 1025", {{1, 2, 1}, {2, 1025, 1}, {3, 2, 1}}, -1, 1},
        {"entry past byte 1015", {{1, 500, 1}, {2, 508, 1}}, -1, 1},
        {"entry ending at byte 1015", {{1, 500, 1}, {2, 507, 1}}, -1, 2},
        {"more entries claimed than written", {{1, 2, 1}}, 64, 1},
        {"N 255 of zeros", {}, 255, 0},
    };
    for (const Case &c : cases) {
        link_fresh();
        session(0);
        auto p = payload(c.es);
        if (c.count >= 0) p[0] = (uint8_t)c.count;
        link_read_peer_payload(p.data());
        EXPECT_EQ(link_state()->frames_in, c.taken) << c.what;
    }
}

TEST(LinkPayload, RoundTripThroughTheChips) {
    // One side's payload, read by the other, reaches the partner's link RAM.
    link_fresh();
    session(0);
    tx_push(make_frame(4, 0x61));
    tx_push(make_frame(1, 0x71));
    uint8_t buf[1024];
    link_build_payload(buf);
    link_fresh();
    session(1);
    link_on_peer_payload(0, buf, 0);
    c422_tick();
    EXPECT_EQ(reg(C422_RX), 4);
    EXPECT_EQ(link_ram_get(0x1001), 0x61);
    EXPECT_EQ(link_ram_get(0x1004), 0x164);
    c422_write(C422_ST, 0);
    c422_tick();
    EXPECT_EQ(link_ram_get(0x1005), 0x171);
}
