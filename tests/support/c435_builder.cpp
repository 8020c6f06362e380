/*
 * Each builder method turns its arguments into a header and data words and appends them through
 * packet(), so chained calls keep the order in which the chip reads them. The finished stream
 * leaves by one of three routes: straight into c435_command_word, as halfword bus stores, or as
 * bytes in main RAM. The free functions build bare sub-commands, which forward() wraps in a packet
 * and c435_fifo_send stores unwrapped. Chip state is global and outlives a test, so
 * c435_test_reset clears it between tests.
 */
#include "support/c435_builder.h"

#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "video/c435.h"
#include "video/c435_stats.h"

static void put32(C435Words &w, uint32_t v) {
    w.push_back((uint16_t)(v >> 16));
    w.push_back((uint16_t)v);
}

C435List &C435List::packet(uint16_t h, const C435Words &data) {
    words.push_back(h);
    words.insert(words.end(), data.begin(), data.end());
    return *this;
}

C435List &C435List::mat_mul(uint16_t out, uint16_t m, uint16_t a, uint16_t bits) {
    return packet((uint16_t)(0x04 | bits), {out, m, 0x1234, a});
}

C435List &C435List::vec_mul(uint16_t out, uint16_t m, uint16_t add, uint16_t v, uint16_t bits) {
    return packet((uint16_t)(0x14 | bits), {out, m, add, v});
}

// The header's low four bits equal the number of data words: 0x2C carries 12 = 3 + 9 matrix words,
// and 0x39 below carries 9 = 3 + 3 values of two words. `bits` is ORed in and must leave those
// four bits alone.
C435List &C435List::mat_mul_imm(uint16_t out, uint16_t m, const int16_t a[9], uint16_t bits) {
    C435Words d = {out, m, 0x1234};
    for (int i = 0; i < 9; i++) d.push_back((uint16_t)a[i]);
    return packet((uint16_t)(0x2C | bits), d);
}

C435List &C435List::vec_mul_imm(uint16_t out, uint16_t m, uint16_t add, const int32_t v[3], uint16_t bits) {
    C435Words d = {out, m, add};
    for (int i = 0; i < 3; i++) put32(d, (uint32_t)v[i]);
    return packet((uint16_t)(0x39 | bits), d);
}

C435List &C435List::mat_set(uint16_t slot, const int16_t m[9]) {
    C435Words d = {slot};
    for (int i = 0; i < 9; i++) d.push_back((uint16_t)m[i]);
    return packet(0x4A, d);
}

// Only the low 24 bits of a value survive: -1 with high_junk 0x5A goes out as 0x5AFF, 0xFFFF.
C435List &C435List::vec_set(uint16_t slot, const int32_t v[3], uint8_t high_junk) {
    C435Words d = {slot};
    for (int i = 0; i < 3; i++) put32(d, ((uint32_t)v[i] & 0xFFFFFF) | ((uint32_t)high_junk << 24));
    return packet(0x57, d);
}

// reg(5, 7, 2) gives 0x4502, 7, 0. With count 0 the header stands alone and value is not sent.
// Keep count within 0 to 255, the range its header field holds.
C435List &C435List::reg(int reg, uint16_t value, int count) {
    C435Words d;
    if (count > 0) d.push_back(value);
    for (int i = 1; i < count; i++) d.push_back(0);
    return packet((uint16_t)(0x4000 | (reg & 0x3F) << 8 | (count & 0xFF)), d);
}

C435List &C435List::model(uint16_t model, uint16_t matrix, uint16_t vector, uint16_t bits) {
    return packet((uint16_t)(0x8003 | bits), {model, matrix, vector});
}

C435List &C435List::model2(uint16_t model, uint16_t second, uint16_t matrix, uint16_t vector, uint16_t bits) {
    return packet((uint16_t)(0x8004 | bits), {model, second, matrix, vector});
}

C435List &C435List::flush(uint16_t h) { return packet(h, C435Words(h & 0xFF, 0)); }

// The default header has the form of a write to register 0x0F, so 14 words give 0x4F0E. A nonzero
// header is used as given, even if its count differs from the size of sub.
C435List &C435List::forward(const C435Words &sub, uint16_t header) {
    if (!header) header = (uint16_t)(0x4F00 | (sub.size() & 0xFF));
    return packet(header, sub);
}

void C435List::to_chip() const {
    for (uint16_t w : words) c435_command_word(w);
}

void C435List::to_port() const {
    for (uint16_t w : words) board_write(0xA2000000, 2, w);
}

// Addresses are cut to 24 bits, so 0x80100000 and 0x00100000 name the same byte, and a list that
// passes the top of that range continues at 0.
uint32_t C435List::to_ram(uint32_t address) const {
    uint32_t a = address & 0x00FFFFFF;
    for (uint16_t w : words) {
        cpu_ram[a++ & 0x00FFFFFF] = (uint8_t)(w >> 8);
        cpu_ram[a++ & 0x00FFFFFF] = (uint8_t)w;
    }
    return (uint32_t)words.size() * 2;
}

// A xorshift generator stays at zero once it gets there; the + 1 makes seed 0 start from 1. All
// fields draw from one sequence, so reordering them changes the values a seed gives.
C435Poly c435_poly_sample(uint32_t seed) {
    C435Poly p{};
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    p.word0 = (uint16_t)next();
    p.flags = next();
    p.colour = next();
    p.depth = next();
    for (int k = 0; k < 4; k++) {
        p.shade[k] = (int32_t)next();
        p.u[k] = (int32_t)next();
        p.v[k] = (int32_t)next();
        p.x[k] = (int32_t)next();
        p.y[k] = (int32_t)next();
        p.z[k] = (int32_t)next();
    }
    return p;
}

// Code 2 leaves out the depth and code 10 the shades. Code 0 with three vertices takes 44 words: 8
// up to the depth, 6 of shade, 12 of u and v, 18 of coordinates. verts may be at most 4, the size
// of the arrays.
C435Words c435_sub_polygon(uint16_t code, const C435Poly &p, int verts) {
    C435Words w = {code, p.word0};
    put32(w, p.flags);
    put32(w, p.colour);
    if (code != 2) put32(w, p.depth);
    if (code != 10)
        for (int k = 0; k < verts; k++) put32(w, (uint32_t)p.shade[k]);
    for (int k = 0; k < verts; k++) {
        put32(w, (uint32_t)p.u[k]);
        put32(w, (uint32_t)p.v[k]);
    }
    for (int k = 0; k < verts; k++) {
        put32(w, (uint32_t)p.x[k]);
        put32(w, (uint32_t)p.y[k]);
        put32(w, (uint32_t)p.z[k]);
    }
    return w;
}

C435Words c435_sub_pin3(uint16_t d0) { return {1, d0}; }

// Data words count from w[1], which puts d7 in w[8]. The nonzero filler makes a read of a
// neighbouring word visible.
C435Words c435_sub_offset(uint16_t d7, uint16_t d8) {
    C435Words w(14, 0x5A5A);
    w[0] = 70;
    w[8] = d7;
    w[9] = d8;
    return w;
}

C435Words c435_sub_clip(const uint16_t pairs[16]) {
    C435Words w = {200, 0xDEAD};
    for (int i = 0; i < 16; i++) w.push_back(pairs[i]);
    return w;
}

// A length of zero or less leaves just the code word.
C435Words c435_sub_plain(uint16_t code) {
    int32_t n = c435_direct_length(code);
    C435Words w = {code};
    for (int32_t i = 0; i < n; i++) w.push_back(0);
    return w;
}

void c435_fifo_send(const C435Words &sub) {
    for (uint16_t w : sub) board_write(0xAC800016, 2, w);
}

// The filler store uses up the dropped slot; without it words[0] would be lost.
void c435_quad_send_data(const uint16_t words[28]) {
    board_write(0xACC00002, 2, 1);
    board_write(0xACC00000, 2, 0xFFFF);  // dropped
    for (int i = 0; i < 28; i++) board_write(0xACC00000, 2, words[i]);
}

void c435_quad_send_word(const uint16_t words[28]) {
    for (int i = 0; i < 28; i++) board_write(0xAD00000C, 2, words[i]);
}

// Zeroing the counts empties both lists without erasing their entries.
void c435_test_reset() {
    memset(&c435_state, 0, sizeof c435_state);
    c435_lists[0].count = 0;
    c435_lists[1].count = 0;
    c435_list_current = 0;
    c435_unknown_commands = 0;
    for (int pin : {1, 3, 5, 6}) cpu_irq_set_pin(pin, 0);
}
