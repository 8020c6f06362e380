// Test-side C435 command lists: packets and direct sub-commands built word
// by word, fed to the chip directly, through the bus at the real register
// addresses, or laid big-endian into main RAM for the DMA.
#pragma once
#include <cstdint>
#include <vector>

using C435Words = std::vector<uint16_t>;

// A stream of command packets.
struct C435List {
    C435Words words;

    // A packet: the header and its data words as given.
    C435List &packet(uint16_t h, const C435Words &data = {});
    // Slot operations; `bits` adds header bits 8, 10 and 12.
    C435List &mat_mul(uint16_t out, uint16_t m, uint16_t a, uint16_t bits = 0);          // 0x04
    C435List &vec_mul(uint16_t out, uint16_t m, uint16_t add, uint16_t v, uint16_t bits = 0);  // 0x14
    C435List &mat_mul_imm(uint16_t out, uint16_t m, const int16_t a[9], uint16_t bits = 0);     // 0x2C
    C435List &vec_mul_imm(uint16_t out, uint16_t m, uint16_t add, const int32_t v[3], uint16_t bits = 0);  // 0x39
    C435List &mat_set(uint16_t slot, const int16_t m[9]);                                 // 0x4A
    // 0x57: each value as a pair, `high_junk` placed in bits 24-31.
    C435List &vec_set(uint16_t slot, const int32_t v[3], uint8_t high_junk = 0);
    // Register write 0x4000 | reg << 8 | count with `count` data words (value, then zeros).
    C435List &reg(int reg, uint16_t value, int count = 1);
    // Model entry: n = 3 (model, matrix, vector) or 4 (model, model2, matrix, vector).
    C435List &model(uint16_t model, uint16_t matrix, uint16_t vector, uint16_t bits = 0);
    C435List &model2(uint16_t model, uint16_t second, uint16_t matrix, uint16_t vector, uint16_t bits = 0);
    // End of list: h (0xC000-0xFFFF) followed by its (h & 0xFF) data words of 0.
    C435List &flush(uint16_t h);
    // A direct sub-command (code and data words) forwarded in a 0x4Fnn packet;
    // header 0 picks 0x4F00 | (words + 0).
    C435List &forward(const C435Words &sub, uint16_t header = 0);

    void to_chip() const;                 // c435_command_word, word by word
    void to_port() const;                 // halfword stores to 0x02000000
    uint32_t to_ram(uint32_t address) const;  // big-endian into main RAM; the byte length
};

// Immediate polygon data of sub-commands 0, 2 and 10.
struct C435Poly {
    uint16_t word0;
    uint32_t flags, colour, depth;
    int32_t shade[4], u[4], v[4], x[4], y[4], z[4];
};
// Distinct values in every field, from a seed.
C435Poly c435_poly_sample(uint32_t seed);

C435Words c435_sub_polygon(uint16_t code, const C435Poly &p, int verts);
C435Words c435_sub_pin3(uint16_t d0);
C435Words c435_sub_offset(uint16_t d7, uint16_t d8);
// Sub-command 200 from eight (exponent, mantissa) pairs.
C435Words c435_sub_clip(const uint16_t pairs[16]);
// Any code with zero data words of its length (code's low byte).
C435Words c435_sub_plain(uint16_t code);

// Direct FIFO and quad ports through the bus.
void c435_fifo_send(const C435Words &sub);
// Opens the data port, writes the dropped word and the 28 words.
void c435_quad_send_data(const uint16_t words[28]);
void c435_quad_send_word(const uint16_t words[28]);

// All chip state, the lists and the unknown count back to zero; pins 1, 3,
// 5 and 6 lowered.
void c435_test_reset();
