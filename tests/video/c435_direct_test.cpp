// The C435's direct sub-commands, their FIFO, the clip table with the
// window it gives, and the quad buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "support/c435_builder.h"
#include "video/c435.h"
#include "video/c435_stats.h"

namespace {

C435State &S = c435_state;

class C435Direct : public testing::Test {
protected:
    void SetUp() override {
        board_bus_select_map(0);
        c435_select_board(game_desc.raster_ack_register, game_desc.no_quad_buffer);
        c435_test_reset();
    }
    void TearDown() override { c435_select_board(game_desc.raster_ack_register, game_desc.no_quad_buffer); }
    static DisplayList &list() { return c435_lists[c435_list_current]; }
};

TEST_F(C435Direct, LengthByCode) {
    const int32_t known[][2] = {{0, 43}, {1, 1}, {2, 53}, {9, 19}, {10, 47}, {66, 41},
                                {70, 13}, {192, 33}, {198, 13}, {200, 17}};
    for (int code = 0; code < 256; code++) {
        int32_t want = -1;
        for (const auto &k : known)
            if (k[0] == code) want = k[1];
        EXPECT_EQ(c435_direct_length((uint16_t)code), want) << code;
    }
    EXPECT_EQ(c435_direct_length(0x0100), 43);
    EXPECT_EQ(c435_direct_length(0xFFC8), 17);
    EXPECT_EQ(c435_direct_length(0x4646), 13);
    EXPECT_EQ(c435_direct_length(0x0105), -1);
}

uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// m x 2^(e - 46), with the exponent field kept modulo 256.
TEST_F(C435Direct, FloatConversion) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct { uint16_t e, m; float want; } rows[] = {
        {16, 0x4000, 0x1p-16f},   {46, 1, 1.0f},          {46, 0xFFFF, -1.0f},
        {46, 0x8000, -32768.0f},  {46, 0x7FFF, 32767.0f}, {32, 0x6000, 1.5f},
        {32, 0xA000, -1.5f},      {0, 0, 0.0f},           {0xFFFF, 0, 0.0f},
        {46 + 256, 1, 1.0f},      {46 + 512, 0xFFFE, -2.0f}, {0xFF2E, 3, 3.0f},
        {160, 0x4000, inf},       {160, 0xC000, -inf},    {161, 0x2000, inf},
    };
    for (const auto &r : rows)
        EXPECT_EQ(bits_of(c435_float(r.e, r.m)), bits_of(r.want)) << r.e << " " << std::hex << r.m;
    // Exponent field 255 with a fraction is NaN, of the mantissa's sign.
    EXPECT_TRUE(std::isnan(c435_float(160, 0x4001)));
    EXPECT_TRUE(std::signbit(c435_float(160, 0xBFFF)));
    EXPECT_TRUE(std::isnan(c435_float(160, 0xBFFF)));
    // Fraction bits 22..8 from the 15 bits below the leading one.
    EXPECT_EQ(bits_of(c435_float(46, 0x5555)), 0x46AAAA00u);
}

// Clip groups from (exponent, mantissa) pairs; element 2 of group 0,
// element 10 (2 of group 1) and 23 (7 of group 2) make the window.
void send_clip(uint16_t e2[2], uint16_t e10[2], uint16_t e23[2], bool forward = false) {
    uint16_t g[3][16];
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 8; i++) {
            g[k][2 * i] = 46;
            g[k][2 * i + 1] = (uint16_t)(k * 8 + i + 1);
        }
    g[0][4] = e2[0], g[0][5] = e2[1];
    g[1][4] = e10[0], g[1][5] = e10[1];
    g[2][14] = e23[0], g[2][15] = e23[1];
    for (int k = 0; k < 3; k++) {
        if (forward) C435List().forward(c435_sub_clip(g[k])).to_chip();
        else c435_fifo_send(c435_sub_clip(g[k]));
    }
}

TEST_F(C435Direct, WindowFromTheClipTable) {
    uint16_t e2[2] = {32, 0x6000};  // 1.5
    uint16_t one[2] = {32, 0x4000};
    uint16_t f240[2] = {46, 240};
    const struct { const char *what; uint16_t e10[2]; uint16_t e23[2]; int16_t vp[2]; } rows[] = {
        {"plain", {32, 0x4000}, {46, 240}, {360, 240}},
        {"negative", {32, 0xC000}, {46, 0xFF10}, {360, 240}},
        {"rounding", {32, 0x4000}, {45, 479}, {360, 240}},  // 239.5 -> 240
        {"zero", {99, 0}, {46, 240}, {11, 22}},             // left as it was
        {"inf", {160, 0x4000}, {46, 240}, {0, 32767}},
        {"nan", {160, 0x4001}, {46, 240}, {0, 0}},
        {"huge", {140, 0x4000}, {46, 240}, {0, 32767}},
        {"inf x 0", {160, 0x4000}, {0, 0}, {0, 0}},
        {"tiny", {0, 0x4000}, {46, 240}, {0, 0}},
    };
    for (const auto &r : rows) {
        c435_test_reset();
        S.c435_vp[0] = 11;
        S.c435_vp[1] = 22;
        uint16_t e10[2] = {r.e10[0], r.e10[1]}, e23[2] = {r.e23[0], r.e23[1]};
        send_clip(e2, e10, e23);
        EXPECT_EQ(S.c435_vp[0], r.vp[0]) << r.what;
        EXPECT_EQ(S.c435_vp[1], r.vp[1]) << r.what;
        EXPECT_EQ(S.c435_clip_group, 0) << r.what;
        // Later entries take the window and element 23, with its sign, as focal.
        C435List().model(1, 0, 0).to_chip();
        ASSERT_EQ(list().count, 1) << r.what;
        EXPECT_EQ(list().entries[0].vp[0], r.vp[0]) << r.what;
        EXPECT_EQ(list().entries[0].vp[1], r.vp[1]) << r.what;
        EXPECT_EQ(bits_of(list().entries[0].focal), bits_of(c435_float(r.e23[0], r.e23[1]))) << r.what;
    }
    // The window changes only when the third group arrives; the table fills
    // group by group.
    c435_test_reset();
    send_clip(e2, one, f240, true);
    EXPECT_EQ(S.c435_vp[0], 360);
    EXPECT_EQ(S.c435_clip_table[0], 1.0f);
    EXPECT_EQ(S.c435_clip_table[17], 18.0f);
    uint16_t g[16];
    for (int i = 0; i < 16; i += 2) g[i] = 32, g[i + 1] = 0x4000;
    c435_fifo_send(c435_sub_clip(g));
    c435_fifo_send(c435_sub_clip(g));
    EXPECT_EQ(S.c435_clip_group, 2);
    EXPECT_EQ(S.c435_vp[0], 360);
    EXPECT_EQ(S.c435_clip_table[8], 1.0f);
    EXPECT_EQ(S.c435_clip_table[16], 17.0f);
    c435_fifo_send(c435_sub_clip(g));
    EXPECT_EQ(S.c435_vp[0], 1);
    EXPECT_EQ(S.c435_vp[1], 1);
}

// Window offset: the 24 bits of D7's low byte and D8; x the low twelve,
// y minus the high twelve, each sign-extended.
TEST_F(C435Direct, WindowOffset) {
    const struct { uint16_t d7, d8; int16_t x, y; } rows[] = {
        {0x12AB, 0xCDEF, -529, 1348}, {0x0000, 0x1001, 1, -1},  {0x0080, 0x0800, -2048, 2048},
        {0xFF7F, 0xF7FF, 2047, -2047}, {0x00FF, 0xFFFF, -1, 1}, {0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        c435_fifo_send(c435_sub_offset(r.d7, r.d8));
        EXPECT_EQ(S.c435_off[0], r.x) << std::hex << r.d7 << " " << r.d8;
        EXPECT_EQ(S.c435_off[1], r.y) << std::hex << r.d7 << " " << r.d8;
    }
    C435List().forward(c435_sub_offset(0x0012, 0x3456)).model(1, 0, 0).to_chip();
    EXPECT_EQ(list().entries[0].off[0], 0x456);
    EXPECT_EQ(list().entries[0].off[1], -0x123);
}

// Where each field of an immediate polygon comes from, by data word index.
TEST_F(C435Direct, ImmediatePolygonLayouts) {
    const struct {
        const char *what;
        uint16_t code;
        uint16_t header;  // 0: the FIFO
        int verts, depth_at, shade_at, uv_at, xyz_at;
    } rows[] = {
        {"0 by FIFO", 0, 0, 3, 5, 7, 13, 25},
        {"0 forwarded", 0, 0x4F2C, 3, 5, 7, 13, 25},
        {"0 four vertices", 0, 0x4F38, 4, 5, 7, 15, 31},
        {"2 by FIFO", 2, 0, 4, -1, 5, 13, 29},
        {"2 forwarded", 2, 0x4F36, 4, -1, 5, 13, 29},
        {"10 by FIFO", 10, 0, 4, 5, -1, 7, 23},
        {"10 forwarded", 10, 0x4F30, 4, 5, -1, 7, 23},
    };
    for (const auto &r : rows) {
        c435_test_reset();
        S.c435_reg_attribute = 0x0205;
        S.c435_vp[0] = 100;
        S.c435_clip_table[23] = 2.5f;
        int len = r.header ? (r.header & 0xFF) - 1 : c435_direct_length(r.code);
        C435Words sub = {r.code};
        for (int i = 0; i < len; i++) sub.push_back((uint16_t)(0x1000 + i * 0x0101));
        if (r.header) C435List().forward(sub, r.header).to_chip();
        else c435_fifo_send(sub);
        ASSERT_EQ(list().count, 1) << r.what;
        EXPECT_EQ(S.c435_fifo_count, 0) << r.what;
        const DisplayListEntry &e = list().entries[0];
        auto D = [&sub](int i) { return (uint16_t)sub[1 + i]; };
        auto P = [&sub](int i) { return ((uint32_t)sub[1 + i] << 16) | sub[2 + i]; };
        EXPECT_EQ(e.type, 2) << r.what;
        EXPECT_EQ(e.ap, 0x0205) << r.what;
        EXPECT_EQ(e.vp[0], 100) << r.what;
        EXPECT_EQ(e.focal, 2.5f) << r.what;
        EXPECT_EQ(e.model, 0) << r.what;
        EXPECT_EQ(e.imm_count, r.verts) << r.what;
        EXPECT_EQ(e.imm_word0, D(0)) << r.what;
        EXPECT_EQ(e.imm_flags, P(1)) << r.what;
        EXPECT_EQ(e.imm_colour, P(3)) << r.what;
        EXPECT_EQ(e.imm_depth, r.depth_at < 0 ? 0u : P(r.depth_at)) << r.what;
        for (int k = 0; k < 4; k++) {
            bool used = k < r.verts;
            EXPECT_EQ((uint32_t)e.imm_shade[k], used && r.shade_at >= 0 ? P(r.shade_at + 2 * k) : 0u) << r.what << k;
            EXPECT_EQ((uint32_t)e.imm_u[k], used ? P(r.uv_at + 4 * k) : 0u) << r.what << k;
            EXPECT_EQ((uint32_t)e.imm_v[k], used ? P(r.uv_at + 4 * k + 2) : 0u) << r.what << k;
            EXPECT_EQ((uint32_t)e.imm_x[k], used ? P(r.xyz_at + 6 * k) : 0u) << r.what << k;
            EXPECT_EQ((uint32_t)e.imm_y[k], used ? P(r.xyz_at + 6 * k + 2) : 0u) << r.what << k;
            EXPECT_EQ((uint32_t)e.imm_z[k], used ? P(r.xyz_at + 6 * k + 4) : 0u) << r.what << k;
        }
        EXPECT_EQ(r.xyz_at + 6 * r.verts, len) << r.what;  // the layout fills the sub-command
    }
    // The builder's polygon round-trips through both paths.
    c435_test_reset();
    C435Poly p = c435_poly_sample(3);
    c435_fifo_send(c435_sub_polygon(10, p, 4));
    C435List().forward(c435_sub_polygon(0, p, 4), 0x4F38).to_chip();
    ASSERT_EQ(list().count, 2);
    for (int i = 0; i < 2; i++) {
        const DisplayListEntry &e = list().entries[i];
        EXPECT_EQ(e.imm_word0, p.word0);
        EXPECT_EQ(e.imm_depth, p.depth);
        EXPECT_EQ(e.imm_x[3], p.x[3]);
        EXPECT_EQ(e.imm_v[2], p.v[2]);
        EXPECT_EQ(e.imm_shade[1], i ? p.shade[1] : 0);
    }
}

// 0x4F2C forwards three vertices, 0x4F38 four; 0x4F2B is ignored, as is a
// code word with its high byte set.
TEST_F(C435Direct, ForwardedSubCommands) {
    C435Words tri = c435_sub_polygon(0, c435_poly_sample(5), 3);
    C435Words quad = c435_sub_polygon(0, c435_poly_sample(5), 4);
    C435List()
        .forward(tri, 0x4F2C)
        .forward(quad, 0x4F38)
        .forward(C435Words(tri.begin(), tri.begin() + 43), 0x4F2B)
        .to_chip();
    ASSERT_EQ(list().count, 2);
    EXPECT_EQ(list().entries[0].imm_count, 3);
    EXPECT_EQ(list().entries[1].imm_count, 4);
    EXPECT_EQ(c435_unknown_commands, 0u);
    EXPECT_EQ(S.c435_packet_count, 0);
    tri[0] = 0x0100;
    quad[0] = 0x0300;
    C435List().forward(tri).forward(quad, 0x4F38).forward({0x0101, 1}).to_chip();
    EXPECT_EQ(list().count, 2);
    EXPECT_EQ(cpu_irq_pin_state(3), 0);
    // 0x4F38 carries any code; its data words are read from the 55.
    C435Words pin = c435_sub_pin3(1);
    pin.resize(56, 0);
    C435List().forward(pin, 0x4F38).to_chip();
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
}

TEST_F(C435Direct, Fifo) {
    // Code 0 and 43 data words: one three-vertex polygon, the FIFO empty.
    c435_fifo_send(c435_sub_polygon(0, c435_poly_sample(9), 3));
    EXPECT_EQ(list().count, 1);
    EXPECT_EQ(list().entries[0].imm_count, 3);
    EXPECT_EQ(S.c435_fifo_count, 0);
    // A rejected code is dropped at its first word; the next word starts anew.
    c435_fifo_send({5});
    EXPECT_EQ(S.c435_fifo_count, 0);
    c435_fifo_send({1, 1});
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
    c435_fifo_send({0x0205});
    EXPECT_EQ(S.c435_fifo_count, 0);
    c435_fifo_send(c435_sub_pin3(0));
    EXPECT_EQ(cpu_irq_pin_state(3), 0);
    c435_fifo_send(c435_sub_pin3(0xFFFF));
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
    c435_fifo_send(c435_sub_pin3(2));
    EXPECT_EQ(cpu_irq_pin_state(3), 0);
    // Accepted codes and codes with a high byte consume their words only.
    C435State before = S;
    for (uint16_t code : {9, 66, 192, 198, 0x0100, 0x4646, 0x01C8}) {
        c435_fifo_send(c435_sub_plain(code));
        EXPECT_EQ(S.c435_fifo_count, 0) << code;
    }
    EXPECT_EQ(memcmp(S.c435_clip_table, before.c435_clip_table, sizeof S.c435_clip_table), 0);
    EXPECT_EQ(S.c435_clip_group, 0);
    EXPECT_EQ(S.c435_off[0], 0);
    EXPECT_EQ(list().count, 1);
    // 0x0C800010 empties a FIFO part-way through a sub-command.
    C435Words poly = c435_sub_polygon(2, c435_poly_sample(1), 4);
    c435_fifo_send(C435Words(poly.begin(), poly.begin() + 20));
    EXPECT_EQ(S.c435_fifo_count, 20);
    board_write(0xAC800010, 2, 0);
    c435_fifo_send(c435_sub_pin3(1));
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
    EXPECT_EQ(list().count, 1);
    // A direct call with too few data words changes nothing.
    c435_direct_command(1, poly.data() + 1, 0, 0);
    c435_direct_command(0, poly.data() + 1, 54, 0x4F38);
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
    EXPECT_EQ(list().count, 1);
}

uint16_t quad_word(int i) { return (uint16_t)(0x0100 + i); }

TEST_F(C435Direct, QuadDataPort) {
    S.c435_reg_attribute = 0x0033;
    S.c435_vp[0] = 5;
    S.c435_off[1] = 7;
    S.c435_clip_table[23] = 99.0f;
    uint16_t q[28];
    for (int i = 0; i < 28; i++) q[i] = quad_word(i);
    c435_quad_send_data(q);
    ASSERT_EQ(list().count, 1);
    const DisplayListEntry &e = list().entries[0];
    EXPECT_EQ(e.type, 3);
    EXPECT_EQ(e.ap, 0x0033);
    EXPECT_EQ(e.vp[0], 320);
    EXPECT_EQ(e.vp[1], 240);
    EXPECT_EQ(e.off[0], 0);
    EXPECT_EQ(e.off[1], 0);
    EXPECT_EQ(e.focal, 320.0f);
    EXPECT_EQ(std::vector<uint16_t>(e.quad_words, e.quad_words + 28), std::vector<uint16_t>(q, q + 28));
    EXPECT_EQ(e.imm_count, 0);
    EXPECT_EQ(S.c435_quad_count, 0);
    EXPECT_EQ(S.c435_quad_seen, 0);
    EXPECT_EQ(S.c435_quad_open, 1);
    // After each group the next word is dropped again; zero words are kept.
    board_write(0xACC00000, 2, 0xAAAA);
    for (int i = 0; i < 28; i++) board_write(0xACC00000, 2, 0);
    ASSERT_EQ(list().count, 2);
    EXPECT_EQ(list().entries[1].quad_words[0], 0);
    // Closed, the port takes nothing.
    board_write(0xACC00002, 2, 0);
    for (int i = 0; i < 40; i++) board_write(0xACC00000, 2, 1);
    EXPECT_EQ(S.c435_quad_count, 0);
    EXPECT_EQ(list().count, 2);
    // Reopening drops the first word.
    board_write(0xACC00002, 2, 1);
    board_write(0xACC00000, 2, 0x7777);
    board_write(0xACC00000, 2, 0x8888);
    EXPECT_EQ(S.c435_quad_count, 2);
    EXPECT_EQ(S.c435_quad_words[0], 0x8888);
}

TEST_F(C435Direct, QuadWordPort) {
    uint16_t q[28];
    for (int i = 0; i < 28; i++) q[i] = quad_word(i);
    c435_quad_send_word(q);
    ASSERT_EQ(list().count, 1);
    EXPECT_EQ(list().entries[0].quad_words[27], quad_word(27));
    EXPECT_EQ(list().entries[0].vp[0], 320);
    // All zero, or bit 15 in the first word: dropped; the count starts again.
    uint16_t zero[28] = {};
    c435_quad_send_word(zero);
    q[0] = 0x8000;
    c435_quad_send_word(q);
    EXPECT_EQ(list().count, 1);
    EXPECT_EQ(S.c435_quad_count, 0);
    EXPECT_EQ(S.c435_quad_seen, 0);
    // One non-zero word anywhere keeps the group.
    zero[27] = 1;
    c435_quad_send_word(zero);
    EXPECT_EQ(list().count, 2);
    // The control register starts a group afresh.
    for (int i = 0; i < 5; i++) board_write(0xAD00000C, 2, 9);
    board_write(0xACC00002, 2, 0);
    EXPECT_EQ(S.c435_quad_count, 0);
    EXPECT_EQ(S.c435_quad_seen, 0);
    uint16_t zero2[28] = {};
    c435_quad_send_word(zero2);
    EXPECT_EQ(list().count, 2);
}

// The two feeds mixed within a group never write outside the 28 words.
TEST_F(C435Direct, QuadFeedsMixed) {
    board_write(0xACC00002, 2, 1);
    board_write(0xACC00000, 2, 0xFFFF);  // dropped
    for (int i = 0; i < 27; i++) board_write(0xACC00000, 2, quad_word(i));
    EXPECT_EQ(S.c435_quad_count, 28);
    board_write(0xAD00000C, 2, 0x4444);  // the last place: the group is complete
    ASSERT_EQ(list().count, 1);
    EXPECT_EQ(list().entries[0].quad_words[26], quad_word(26));
    EXPECT_EQ(list().entries[0].quad_words[27], 0x4444);
    EXPECT_EQ(S.c435_quad_count, 0);
    // Word port first, then the data port: each word lands one place back.
    for (int i = 0; i < 10; i++) board_write(0xAD00000C, 2, quad_word(i));
    for (int i = 0; i < 19; i++) board_write(0xACC00000, 2, 0x2000 + i);
    ASSERT_EQ(list().count, 2);
    EXPECT_EQ(list().entries[1].quad_words[8], quad_word(8));
    EXPECT_EQ(list().entries[1].quad_words[9], 0x2000);
    EXPECT_EQ(list().entries[1].quad_words[27], 0x2012);
    EXPECT_EQ(S.c435_quad_count, 0);
}

// Seeded random stores to every C435 port, the DMA included, keep every
// count and index in range (the sanitizer build checks the accesses).
TEST_F(C435Direct, RandomStoresStayInBounds) {
    static const uint32_t ports[] = {0x0100001C, 0x01000020, 0x01000024, 0x0100005C, 0x01000060, 0x02000000,
                                     0x0C800010, 0x0C800016, 0x0CC00000, 0x0CC00002, 0x0D00000C};
    uint64_t x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return (uint32_t)(x >> 16);
    };
    for (uint32_t a = 0x00100000; a < 0x00110000; a += 4) {
        uint32_t r = next();
        cpu_ram[a] = (uint8_t)r, cpu_ram[a + 1] = (uint8_t)(r >> 8);
        cpu_ram[a + 2] = (uint8_t)(r >> 16), cpu_ram[a + 3] = (uint8_t)(r >> 24);
    }
    static const uint16_t common[] = {0x4F2C, 0x4F38, 0x4F36, 0x4F12, 0x8003, 0x8004, 0xC000, 0xE000, 0x0004,
                                      0x002C, 0x0039, 0x004A, 0x0057, 0x0014, 0, 1, 2, 10, 70, 200, 0x8000, 0xFFFF};
    for (int round = 0; round < 4; round++) {
        c435_test_reset();
        c435_list_current = round & 1;
        for (int i = 0; i < 150000; i++) {
            uint32_t r = next();
            uint32_t port = ports[r % 11];
            static const int32_t sizes[] = {1, 2, 2, 2, 4};
            int32_t size = sizes[(r >> 4) % 5];
            uint32_t value = next();
            if ((r >> 8) & 1) value = common[value % (sizeof common / sizeof common[0])];
            if (port == 0x0100001C) value = 0x80100000 + (value & 0xFFFC);
            if (port == 0x01000020) value &= 0x3FF;
            if (port == 0x01000060 && ((r >> 9) & 7)) continue;  // rarely
            board_write(0xA0000000 | port, size, value);
            ASSERT_GE(S.c435_packet_count, 0);
            ASSERT_LT(S.c435_packet_count, 256);
            ASSERT_GE(S.c435_fifo_count, 0);
            ASSERT_LE(S.c435_fifo_count, 56);
            ASSERT_GE(S.c435_quad_count, 0);
            ASSERT_LE(S.c435_quad_count, 28);
            ASSERT_GE(S.c435_clip_group, 0);
            ASSERT_LE(S.c435_clip_group, 2);
            ASSERT_LE(c435_lists[c435_list_current].count, DISPLAY_LIST_MAX);
        }
        EXPECT_GT(c435_lists[c435_list_current].count, 0);
    }
    // A DMA of the whole 16 MiB window ends.
    c435_test_reset();
    board_write(0xA100001C, 4, 0);
    board_write(0xA1000020, 4, 0xFFFFFFFF);
    board_write(0xA1000024, 4, 1);
    EXPECT_LE(c435_lists[0].count, DISPLAY_LIST_MAX);
}

}  // namespace
