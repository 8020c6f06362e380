// The C435's packet assembler: lengths, slot arithmetic, registers, model
// entries, end-of-list packets, list limits and DMA.
#include <gtest/gtest.h>

#include <cstring>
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

class C435Packets : public testing::Test {
protected:
    void SetUp() override {
        board_bus_select_map(0);
        c435_select_board(game_desc.raster_ack_register, game_desc.no_quad_buffer);
        c435_test_reset();
    }
    void TearDown() override { c435_select_board(game_desc.raster_ack_register, game_desc.no_quad_buffer); }
    static DisplayList &list() { return c435_lists[c435_list_current]; }
    static DisplayListEntry &entry(int i) { return list().entries[i]; }
};

const int16_t kRot[9] = {0x4000, 0, 0, 0, 0, 0x4000, 0, -0x4000, 0};  // x; y <- z; z <- -y
const int16_t kA[9] = {0x2000, 0x1000, 0, 0, 0x4000, 0, 0, 0, -0x4000};

std::vector<int16_t> mat(int slot) { return std::vector<int16_t>(S.c435_matrix_slots[slot], S.c435_matrix_slots[slot] + 9); }
std::vector<int32_t> vec(int slot) { return std::vector<int32_t>(S.c435_vector_slots[slot], S.c435_vector_slots[slot] + 3); }
std::vector<int32_t> light() { return std::vector<int32_t>(S.c435_light_vector, S.c435_light_vector + 3); }

// Each header completes its packet after exactly this many words.
TEST_F(C435Packets, PacketLengths) {
    const struct { uint16_t h; int words; } rows[] = {
        {0x0004, 5},  {0x002C, 13}, {0x00FF, 16}, {0x3FF0, 1},  {0x0F00, 1},   {0x4000, 1},
        {0x40FF, 256}, {0x4F38, 57}, {0x7F01, 2}, {0x8003, 4},  {0x8000, 1},   {0xBFFF, 16},
        {0xA0F4, 5},  {0xC000, 1},  {0xC001, 2},  {0xE0FF, 256}, {0xFF10, 17},
    };
    for (const auto &r : rows) {
        c435_test_reset();
        c435_command_word(r.h);
        for (int i = 1; i < r.words; i++) {
            ASSERT_EQ(S.c435_packet_count, i) << std::hex << r.h << " word " << std::dec << i;
            c435_command_word(0x0101);
        }
        EXPECT_EQ(S.c435_packet_count, 0) << std::hex << r.h;
    }
    // 0x01000060 drops a packet in progress: the next word is a header again.
    C435List().packet(0x4A, {1, 2, 3}).to_port();
    EXPECT_EQ(S.c435_packet_count, 4);
    board_write(0xA1000060, 4, 0);
    EXPECT_EQ(S.c435_packet_count, 0);
    C435List().reg(1, 0x77).to_port();
    EXPECT_EQ(S.c435_reg_attribute, 0x77);
}

// Matrix products by hand: A x M^T (kind 0x00), A x M (0x20), with bit 10
// transposing M first and bit 8 taking the identity for A.
TEST_F(C435Packets, MatrixKinds) {
    const struct { const char *what; uint16_t bits; bool immediate; int16_t want[9]; } rows[] = {
        {"A x M^T", 0, false, {0x2000, 0, -0x1000, 0, 0, -0x4000, 0, -0x4000, 0}},
        {"A x M, bit 10", 0x400, false, {0x2000, 0, 0x1000, 0, 0, 0x4000, 0, 0x4000, 0}},
        {"I x M^T, bit 8", 0x100, false, {0x4000, 0, 0, 0, 0, -0x4000, 0, 0x4000, 0}},
        {"I x M, bits 8 and 10", 0x500, false, {0x4000, 0, 0, 0, 0, 0x4000, 0, -0x4000, 0}},
        {"immediate A x M", 0, true, {0x2000, 0, 0x1000, 0, 0, 0x4000, 0, 0x4000, 0}},
        {"immediate A x M^T, bit 10", 0x400, true, {0x2000, 0, -0x1000, 0, 0, -0x4000, 0, -0x4000, 0}},
    };
    for (const auto &r : rows) {
        c435_test_reset();
        C435List l;
        l.mat_set(2, kRot).mat_set(3, kA);
        if (r.immediate) l.mat_mul_imm(7, 2, kA, r.bits);
        else l.mat_mul(7, 2, 3, r.bits);
        l.to_chip();
        EXPECT_EQ(mat(7), std::vector<int16_t>(r.want, r.want + 9)) << r.what;
        EXPECT_EQ(mat(2), std::vector<int16_t>(kRot, kRot + 9)) << r.what;
    }
    // Rounding is an arithmetic shift; the output slot may be an input.
    c435_test_reset();
    const int16_t half[9] = {0x2000, 0, 0, 0, 0x2000, 0, 0, 0, 0x2000};
    const int16_t odd[9] = {3, -3, 1, -1, 0x7FFF, -0x8000, 0, 0, 0};
    C435List().mat_set(4, odd).mat_set(5, half).mat_mul(4, 4, 5).to_chip();
    // (0.5 I) x odd^T
    EXPECT_EQ(mat(4), (std::vector<int16_t>{1, -1, 0, -2, 0x3FFF, 0, 0, -0x4000, 0}));
    // Three (-32768)^2 products overflow 32 bits; the sum wraps before the shift.
    const int16_t min9[9] = {-0x8000, -0x8000, -0x8000, -0x8000, -0x8000, -0x8000, -0x8000, -0x8000, -0x8000};
    C435List().mat_set(6, min9).mat_mul_imm(8, 6, min9).mat_mul(9, 6, 6).to_chip();
    EXPECT_EQ(mat(8), std::vector<int16_t>(9, 0));
    EXPECT_EQ(mat(9), std::vector<int16_t>(9, 0));
    // Two of them and a small product: 2^31 + 2^14 wraps to -2^31 + 2^14.
    const int16_t a[9] = {-0x8000, -0x8000, 1, 0, 0, 0, 0, 0, 0};
    const int16_t m[9] = {-0x8000, 0, 0, -0x8000, 0, 0, 0x4000, 0, 0};
    C435List().mat_set(10, m).mat_mul_imm(11, 10, a).to_chip();
    EXPECT_EQ(S.c435_matrix_slots[11][0], (int16_t)((-0x7FFFFFFF - 1 + 0x4000) >> 14));
}

TEST_F(C435Packets, VectorKinds) {
    const int32_t v4[3] = {100000, -200000, 3};
    const int32_t v6[3] = {1, 2, -3};
    const struct { const char *what; uint16_t add, bits; std::vector<int32_t> want; } rows[] = {
        {"M x V + slot 6", 6, 0, {100001, 5, 199997}},
        {"M x V - slot 6, bit 12", 6, 0x1000, {99999, 1, 200003}},
        {"M x V, w3 0xFFFF", 0xFFFF, 0x1000, {100000, 3, 200000}},
        {"M^T x V, bit 10", 0xFFFF, 0x400, {100000, -3, -200000}},
        {"add scratch 300", 300, 0, {100000, 3, 200000}},
    };
    for (const auto &r : rows) {
        c435_test_reset();
        C435List().mat_set(2, kRot).vec_set(4, v4).vec_set(6, v6).vec_mul(9, 2, r.add, 4, r.bits).to_chip();
        EXPECT_EQ(vec(9), r.want) << r.what;
        c435_test_reset();
        C435List().mat_set(2, kRot).vec_set(6, v6).vec_mul_imm(9, 2, r.add, v4, r.bits).to_chip();
        EXPECT_EQ(vec(9), r.want) << r.what << " (immediate)";
    }
    // 64-bit products; the sum is shifted arithmetically and kept to 32 bits;
    // the addition wraps.
    c435_test_reset();
    const int16_t m[9] = {0x4000, 0x4000, 0, 0, 0x2000, 0, 0, 0, 0x2000};
    const int32_t big[3] = {0x7FFFFFFF, 0x7FFFFFFF, -3};
    const int32_t one[3] = {1, 0, 1};
    C435List().mat_set(1, m).vec_mul_imm(2, 1, 0xFFFF, big).to_chip();
    EXPECT_EQ(vec(2), (std::vector<int32_t>{-2, 0x3FFFFFFF, -2}));
    int32_t out[3];
    c435_transform_vector(out, m, big);
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), vec(2));
    const int32_t edge[3] = {0x7FFFFFFF, 0, -0x7FFFFFFF - 1};
    memcpy(S.c435_vector_slots[5], edge, sizeof edge);
    C435List().vec_mul_imm(3, 1, 5, one).vec_mul_imm(4, 1, 5, one, 0x1000).to_chip();
    EXPECT_EQ(vec(3), (std::vector<int32_t>{-0x7FFFFFFF - 1, 0, -0x7FFFFFFF - 1}));
    EXPECT_EQ(vec(4), (std::vector<int32_t>{-0x7FFFFFFE, 0, -0x7FFFFFFF - 1}));
    C435List().vec_mul_imm(5, 1, 5, one).to_chip();  // output as input
    EXPECT_EQ(vec(5), vec(3));
    int16_t t[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    c435_transpose_matrix(t);
    EXPECT_EQ(std::vector<int16_t>(t, t + 9), (std::vector<int16_t>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
}

// Kind 0x50 takes the low 24 bits of each pair, sign-extended from bit 23.
TEST_F(C435Packets, Vector24BitLoad) {
    const int32_t v[3] = {0x7FFFFF, -0x800000, -1};
    C435List().vec_set(12, v, 0xAB).to_chip();
    EXPECT_EQ(vec(12), (std::vector<int32_t>{0x7FFFFF, -0x800000, -1}));
    C435List().packet(0x57, {13, 0x1234, 0x5678, 0x0080, 0x0000, 0xFFFF, 0x0001}).to_chip();
    EXPECT_EQ(vec(13), (std::vector<int32_t>{0x345678, -0x800000, -0xFFFF}));
}

// Slot numbers 256 and up never reach slot memory; 0x8000 is the light
// vector, which model entries copy.
TEST_F(C435Packets, ScratchSlotsAndLightVector) {
    const int32_t v4[3] = {100000, -200000, 3};
    C435List().mat_set(2, kRot).mat_set(3, kA).vec_set(4, v4).to_chip();
    std::vector<uint8_t> mats((uint8_t *)S.c435_matrix_slots, (uint8_t *)S.c435_matrix_slots + sizeof S.c435_matrix_slots);
    std::vector<uint8_t> vecs((uint8_t *)S.c435_vector_slots, (uint8_t *)S.c435_vector_slots + sizeof S.c435_vector_slots);
    C435List()
        .mat_set(300, kA)
        .mat_mul(300, 2, 3)
        .mat_mul(300, 300, 300, 0x400)
        .mat_mul_imm(0xFFFF, 2, kA)
        .vec_set(300, v4)
        .vec_mul(300, 2, 0xFFFF, 4)
        .vec_mul_imm(0x8001, 2, 300, v4)
        .to_chip();
    EXPECT_EQ(memcmp(mats.data(), S.c435_matrix_slots, mats.size()), 0);
    EXPECT_EQ(memcmp(vecs.data(), S.c435_vector_slots, vecs.size()), 0);
    EXPECT_EQ(light(), std::vector<int32_t>(3, 0));

    // A scratch input reads as zero, whatever was written to it before.
    C435List().mat_set(300, kA).mat_mul(5, 300, 3).vec_set(300, v4).vec_mul(6, 2, 0xFFFF, 300).to_chip();
    EXPECT_EQ(mat(5), std::vector<int16_t>(9, 0));
    EXPECT_EQ(vec(6), std::vector<int32_t>(3, 0));

    // The light vector as output, as input and as the added vector.
    C435List().vec_mul(0x8000, 2, 0xFFFF, 4).to_chip();
    EXPECT_EQ(light(), (std::vector<int32_t>{100000, 3, 200000}));
    C435List().vec_mul(7, 3, 0x8000, 0x8000, 0x1000).to_chip();  // kA x L - L
    EXPECT_EQ(vec(7), (std::vector<int32_t>{50000 - 100000, 3 - 3, -200000 - 200000}));
    C435List().model(0x123, 2, 0x8000).model(0x124, 300, 300).to_chip();
    ASSERT_EQ(list().count, 2);
    EXPECT_EQ(std::vector<int32_t>(entry(0).light, entry(0).light + 3), light());
    EXPECT_EQ(std::vector<int32_t>(entry(0).v, entry(0).v + 3), light());
    EXPECT_EQ(std::vector<int32_t>(entry(1).light, entry(1).light + 3), light());
    EXPECT_EQ(std::vector<int32_t>(entry(1).v, entry(1).v + 3), std::vector<int32_t>(3, 0));
    EXPECT_EQ(std::vector<int16_t>(entry(1).m, entry(1).m + 9), std::vector<int16_t>(9, 0));
}

// Wrong word counts are ignored silently; kinds and registers the chip does
// not have are counted.
TEST_F(C435Packets, UnknownAndMismatched) {
    const struct { uint16_t h; uint64_t unknown; } rows[] = {
        {0x0005, 0}, {0x0013, 0}, {0x002B, 0}, {0x003A, 0}, {0x0049, 0}, {0x0056, 0}, {0x0040, 0},
        {0x0060, 1}, {0x006A, 1}, {0x00F4, 1}, {0x3F70, 1},
        {0x4000, 0}, {0x4601, 0}, {0x4901, 1}, {0x4E01, 1}, {0x5001, 1}, {0x7F02, 1}, {0x4F00, 0},
        {0x4F02, 0},  // code 0 forwarded with one data word: lengths differ
        {0x4101, 0}, {0x4401, 0}, {0x4402, 0},
    };
    for (const auto &r : rows) {
        c435_test_reset();
        int len = (r.h & 0x4000) ? (r.h & 0xFF) : (r.h & 0xF);
        C435List().packet(r.h, C435Words(len, 0)).to_chip();
        EXPECT_EQ(c435_unknown_commands, r.unknown) << std::hex << r.h;
        EXPECT_EQ(list().count, 0) << std::hex << r.h;
        EXPECT_EQ(mat(0), std::vector<int16_t>(9, 0)) << std::hex << r.h;
    }
}

TEST_F(C435Packets, RenderRegisters) {
    C435List()
        .reg(1, 0x8007)
        .reg(2, 0xFFF0)
        .reg(3, 0x0010)
        .reg(4, 0x2000)
        .reg(5, 0x1000)
        .reg(7, 0x3000)
        .reg(8, 0x0400)
        .to_chip();
    EXPECT_EQ(S.c435_reg_attribute, 0x8007);
    EXPECT_EQ(S.c435_reg_tex_u, -16);
    EXPECT_EQ(S.c435_reg_tex_v, 16);
    EXPECT_EQ(S.c435_reg_scale, 0x2000);
    EXPECT_EQ(S.c435_reg_blend, 0x1000);
    EXPECT_EQ(S.c435_reg_light_mult, 0x3000);
    EXPECT_EQ(S.c435_reg_light_ambient, 0x0400);
    // Scale only with low byte 1; a packet without a data word changes nothing.
    C435List().reg(4, 0x1111, 2).reg(4, 0x2222, 0).reg(1, 0x3333, 0).reg(1, 0x4444, 3).to_chip();
    EXPECT_EQ(S.c435_reg_scale, 0x2000);
    EXPECT_EQ(S.c435_reg_attribute, 0x4444);
    EXPECT_EQ(c435_unknown_commands, 0u);
}

TEST_F(C435Packets, ModelEntries) {
    const int32_t v[3] = {10, -20, 30};
    const int32_t lv[3] = {7, 8, 9};
    S.c435_vp[0] = 320;
    S.c435_vp[1] = 240;
    S.c435_off[0] = -5;
    S.c435_off[1] = 6;
    S.c435_clip_table[23] = -300.5f;
    memcpy(S.c435_light_vector, lv, sizeof lv);
    C435List()
        .mat_set(20, kA)
        .vec_set(21, v)
        .reg(1, 0x0123)
        .reg(2, 0xFFFE)
        .reg(3, 3)
        .reg(4, 0x2000)
        .reg(5, 0x0800)
        .reg(7, 0x1111)
        .reg(8, 0x2222)
        .model(0x0042, 20, 21)
        .model2(0x0043, 0x0044, 20, 21, 0x2000 | 0x200 | 0x80 | 0x40)
        .packet(0x8006, {0x0045, 0x0046, 1, 2, 20, 21})  // n = 6: matrix w5, vector w6
        .to_chip();
    ASSERT_EQ(list().count, 3);
    const DisplayListEntry &a = entry(0), &b = entry(1), &c = entry(2);
    for (const DisplayListEntry *e : {&a, &b, &c}) {
        EXPECT_EQ(e->type, 1);
        EXPECT_EQ(e->ap, 0x0123);
        EXPECT_EQ(e->blend, 0x0800);
        EXPECT_EQ(e->light_mult, 0x1111);
        EXPECT_EQ(e->light_ambient, 0x2222);
        EXPECT_EQ(e->vp[0], 320);
        EXPECT_EQ(e->vp[1], 240);
        EXPECT_EQ(e->off[0], -5);
        EXPECT_EQ(e->off[1], 6);
        EXPECT_EQ(e->focal, -300.5f);
        EXPECT_EQ(std::vector<int16_t>(e->m, e->m + 9), std::vector<int16_t>(kA, kA + 9));
        EXPECT_EQ(std::vector<int32_t>(e->v, e->v + 3), std::vector<int32_t>(v, v + 3));
        EXPECT_EQ(std::vector<int32_t>(e->light, e->light + 3), std::vector<int32_t>(lv, lv + 3));
        EXPECT_EQ(e->imm_count, 0);
        EXPECT_EQ(e->quad_words[27], 0);
    }
    EXPECT_EQ(a.model, 0x42);
    EXPECT_EQ(a.model2, 0);
    EXPECT_EQ(a.scale, 1.0f);
    EXPECT_EQ(a.transposed, 0);
    EXPECT_EQ(a.mirror, 0);
    EXPECT_EQ(a.tex_u, 0);
    EXPECT_EQ(a.tex_v, 0);
    EXPECT_EQ(b.model, 0x43);
    EXPECT_EQ(b.model2, 0x44);
    EXPECT_EQ(b.scale, 0.5f);
    EXPECT_EQ(b.transposed, 1);
    EXPECT_EQ(b.mirror, 1);
    EXPECT_EQ(b.tex_u, -2);
    EXPECT_EQ(b.tex_v, 3);
    EXPECT_EQ(c.model, 0x45);
    EXPECT_EQ(c.model2, 0);
    EXPECT_EQ(cpu_irq_pin_state(3), 0);
}

// Model 0 raises pin 3 and makes nothing; a header with fewer than three
// words has no room for model, matrix and vector and is an unknown command.
TEST_F(C435Packets, ModelZeroAndShortHeaders) {
    C435List().model(0, 1, 1).to_chip();
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
    EXPECT_EQ(list().count, 0);
    EXPECT_EQ(c435_unknown_commands, 0u);
    for (uint16_t h : {0x8000, 0x8001, 0x8002, 0xA0C2}) {
        c435_test_reset();
        int n = h & 0xF;
        S.c435_packet[255] = 0x0777;
        C435List().packet(h, C435Words(n, 0)).to_chip();
        EXPECT_EQ(c435_unknown_commands, 1u) << std::hex << h;
        EXPECT_EQ(cpu_irq_pin_state(3), 0) << std::hex << h;
        EXPECT_EQ(list().count, 0) << std::hex << h;
        EXPECT_EQ(S.c435_packet_count, 0) << std::hex << h;
    }
}

TEST_F(C435Packets, EndOfList) {
    C435List().model(1, 0, 0).to_chip();
    const struct { uint16_t h; int pin6; } rows[] = {
        {0xE000, 1}, {0xC001, 1}, {0xC000, 0}, {0xFFFF, 0}, {0xE010, 1}, {0xDFF0, 0}, {0xF001, 0},
    };
    for (const auto &r : rows) {
        C435List().flush(r.h).to_chip();
        EXPECT_EQ(cpu_irq_pin_state(6), r.pin6) << std::hex << r.h;
        EXPECT_EQ(S.c435_packet_count, 0) << std::hex << r.h;
    }
    // Lists switch only at the vblank hand-off.
    EXPECT_EQ(c435_list_current, 0);
    EXPECT_EQ(c435_lists[0].count, 1);
    EXPECT_EQ(c435_unknown_commands, 0u);
}

// The 10,000th entry of each type is kept, the next dropped; packets and
// pins go on working with a full list.
TEST_F(C435Packets, FullListDropsEntries) {
    const uint16_t quad[28] = {0x0001, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                               15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    C435Poly p = c435_poly_sample(1);
    for (int type = 1; type <= 3; type++) {
        c435_test_reset();
        c435_list_current = 1;
        C435List fill;
        for (int i = 0; i < DISPLAY_LIST_MAX - 1; i++) fill.model(1, 0, 0);
        fill.to_chip();
        ASSERT_EQ(c435_lists[1].count, DISPLAY_LIST_MAX - 1);
        for (int k = 0; k < 2; k++) {
            if (type == 1) C435List().model(0x99, 0, 0).to_chip();
            if (type == 2) C435List().forward(c435_sub_polygon(0, p, 3)).to_chip();
            if (type == 3) c435_quad_send_word(quad);
        }
        EXPECT_EQ(c435_lists[1].count, DISPLAY_LIST_MAX) << type;
        EXPECT_EQ(c435_lists[0].count, 0) << type;
        EXPECT_EQ(c435_lists[1].entries[DISPLAY_LIST_MAX - 1].type, type);
        EXPECT_EQ(S.c435_quad_count, 0);
        EXPECT_EQ(S.c435_packet_count, 0);
        C435List().model(0, 0, 0).flush(0xE000).forward(c435_sub_pin3(0)).reg(1, 5).to_chip();
        EXPECT_EQ(cpu_irq_pin_state(3), 0);
        EXPECT_EQ(cpu_irq_pin_state(6), 1);
        EXPECT_EQ(S.c435_reg_attribute, 5);
        EXPECT_EQ(c435_lists[1].count, DISPLAY_LIST_MAX);
    }
}

// The register table: what each store does, which sizes it takes, and
// which stores the bus must offer elsewhere.
TEST_F(C435Packets, RegisterTable) {
    const struct { uint32_t address; int32_t size; uint32_t value; int handled; } rows[] = {
        {0x0100001C, 4, 0xA0123456, 1}, {0x0100001C, 1, 0x56, 1}, {0x01000020, 2, 0x10, 1},
        {0x01000024, 4, 0, 1},          {0x0100005C, 2, 0, 1},     {0x01000060, 1, 0, 1},
        {0x02000000, 2, 0x4000, 1},     {0x02000000, 1, 0x40, 0},  {0x02000000, 4, 0x4000, 0},
        {0x0C800010, 4, 0, 1},          {0x0C800016, 2, 1, 1},     {0x0CC00000, 4, 0, 1},
        {0x0CC00002, 1, 0, 1},          {0x0D00000C, 2, 0, 1},     {0x0100001E, 2, 0, 0},
        {0x01000028, 4, 0, 0},          {0x02000002, 2, 0, 0},     {0x0C800012, 2, 0, 0},
        {0x0D00000A, 2, 0, 0},          {0x0CC00004, 2, 0, 0},     {0x10400000, 4, 0, 0},
    };
    for (const auto &r : rows) {
        c435_test_reset();
        EXPECT_EQ(c435_reg_write(r.address, r.size, r.value), r.handled) << std::hex << r.address << " size " << r.size;
    }
    // Values are taken whole by the DMA registers.
    c435_reg_write(0x0100001C, 4, 0xA0123456);
    c435_reg_write(0x01000020, 4, 0x00010002);
    EXPECT_EQ(S.c435_dma_src, 0xA0123456u);
    EXPECT_EQ(S.c435_dma_len, 0x00010002u);
    // Only halfword stores reach the command port.
    c435_reg_write(0x02000000, 4, 0x4101);
    c435_reg_write(0x02000000, 1, 0x41);
    EXPECT_EQ(S.c435_packet_count, 0);
    c435_reg_write(0x02000000, 2, 0x4101);
    EXPECT_EQ(S.c435_packet_count, 1);
    // The raster acknowledge lowers pin 1 when the board has it.
    cpu_irq_set_pin(1, 1);
    EXPECT_EQ(c435_reg_write(0x0100005C, 4, 0), 1);
    EXPECT_EQ(cpu_irq_pin_state(1), 0);
    c435_select_board(0, 0);
    cpu_irq_set_pin(1, 1);
    EXPECT_EQ(c435_reg_write(0x0100005C, 4, 0), 0);
    EXPECT_EQ(cpu_irq_pin_state(1), 1);
    cpu_irq_set_pin(1, 0);
    // FIFO reset and push.
    c435_reg_write(0x0C800016, 4, 0x12340000);  // low half: code 0
    EXPECT_EQ(S.c435_fifo_count, 1);
    c435_reg_write(0x0C800010, 2, 0);
    EXPECT_EQ(S.c435_fifo_count, 0);
    // Quad control and data port; both ignored on a board without the buffer.
    c435_reg_write(0x0CC00002, 2, 0x100);
    EXPECT_EQ(S.c435_quad_open, 1);
    c435_reg_write(0x0CC00000, 2, 9);
    EXPECT_EQ(S.c435_quad_count, 1);
    c435_select_board(1, 1);
    EXPECT_EQ(c435_reg_write(0x0CC00000, 2, 9), 1);
    EXPECT_EQ(c435_reg_write(0x0CC00002, 2, 0), 1);
    EXPECT_EQ(S.c435_quad_count, 1);
    EXPECT_EQ(S.c435_quad_open, 1);
    EXPECT_EQ(c435_reg_write(0x0D00000C, 2, 9), 1);  // the word port stays
    EXPECT_EQ(S.c435_quad_count, 2);
}

// The same words give the same lists and slots whether they come through the
// command port or by DMA from main RAM.
TEST_F(C435Packets, DmaMatchesThePort) {
    const int32_t v[3] = {1000, 2000, -3000};
    C435List l;
    l.mat_set(2, kRot)
        .vec_set(3, v)
        .mat_mul(4, 2, 2)
        .vec_mul(0x8000, 4, 3, 3)
        .reg(1, 0x0102)
        .model(0x10, 4, 3)
        .forward(c435_sub_polygon(0, c435_poly_sample(7), 4), 0x4F38)
        .forward(c435_sub_pin3(1))
        .packet(0x0060)
        .model2(0x11, 0x12, 2, 0x8000, 0x2C0)
        .flush(0xE000);
    l.to_port();
    DisplayList *want = new DisplayList(c435_lists[0]);
    C435State want_state = S;
    uint64_t want_unknown = c435_unknown_commands;
    ASSERT_EQ(want->count, 3);
    ASSERT_EQ(want_unknown, 1u);

    c435_test_reset();
    uint32_t bytes = l.to_ram(0x80123400);
    board_write(0xA100001C, 4, 0x80123400);
    board_write(0xA1000020, 4, bytes);
    board_write(0xA1000024, 4, 0);  // bit 0 clear: nothing
    EXPECT_EQ(c435_lists[0].count, 0);
    board_write(0xA1000024, 4, 1);
    EXPECT_EQ(c435_lists[0].count, 3);
    EXPECT_EQ(memcmp(c435_lists[0].entries, want->entries, 3 * sizeof(DisplayListEntry)), 0);
    EXPECT_EQ(memcmp(S.c435_matrix_slots, want_state.c435_matrix_slots, sizeof S.c435_matrix_slots), 0);
    EXPECT_EQ(memcmp(S.c435_vector_slots, want_state.c435_vector_slots, sizeof S.c435_vector_slots), 0);
    EXPECT_EQ(light(), std::vector<int32_t>(want_state.c435_light_vector, want_state.c435_light_vector + 3));
    EXPECT_EQ(c435_unknown_commands, want_unknown);
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
    EXPECT_EQ(cpu_irq_pin_state(6), 1);
    EXPECT_EQ(cpu_irq_pin_state(5), 0);  // this register raises no pin
    delete want;

    // Length 0 does nothing; an odd length reads its last halfword whole.
    c435_test_reset();
    C435List().reg(1, 0x0F0F).to_ram(0x00200000);
    board_write(0xA100001C, 4, 0x00200000);
    board_write(0xA1000024, 4, 1);
    EXPECT_EQ(S.c435_reg_attribute, 0);
    EXPECT_EQ(S.c435_packet_count, 0);
    board_write(0xA1000020, 4, 3);
    board_write(0xA1000024, 4, 1);
    EXPECT_EQ(S.c435_reg_attribute, 0x0F0F);

    // The 29-bit board's pair runs the DMA at the length store and raises pin 5.
    c435_test_reset();
    C435List().reg(7, 0x0A0A).to_ram(0x00300000);
    EXPECT_EQ(c435_dma2_write(0x10400000, 0x00300000), 1);
    EXPECT_EQ(S.c435_reg_light_mult, 0);
    EXPECT_EQ(c435_dma2_write(0x10400004, 4), 0);
    EXPECT_EQ(c435_dma2_write(0x1040000C, 4), 1);
    EXPECT_EQ(S.c435_reg_light_mult, 0x0A0A);
    EXPECT_EQ(cpu_irq_pin_state(5), 1);
    c435_test_reset();
    board_bus_select_map(1);
    board_write(0xB0400000, 4, 0x00300000);
    board_write(0xB040000C, 4, 4);
    board_bus_select_map(0);
    EXPECT_EQ(S.c435_reg_light_mult, 0x0A0A);
    EXPECT_EQ(cpu_irq_pin_state(5), 1);
}

}  // namespace
