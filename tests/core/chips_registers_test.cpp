// Board control block and chip registers, reached through the bus.
#include <gtest/gtest.h>

#include "core/board_bus.h"
#include "core/board_chips.h"
#include "tests/core/bus_util.h"

namespace {

uint32_t rd(uint32_t a) { return board_read(a, 2); }
void wr(uint32_t a, uint32_t v) { board_write(a, 2, v); }

// Chip at 0x0C000000: address register halves and data port.
void chip0c_seek(uint32_t v) {
    wr(0x0C000010, v & 0xFFFF);
    wr(0x0C000012, v >> 16);
}
uint32_t chip0c_reg() { return rd(0x0C000012) << 16 | rd(0x0C000010); }
uint32_t chip0c_peek(uint32_t v) {
    chip0c_seek(v);
    return rd(0x0C000014);
}

void chip0c4_seek(uint32_t v) {
    wr(0x0C400004, v >> 16);
    wr(0x0C400006, v & 0xFFFF);
}
uint32_t chip0c4_reg() { return rd(0x0C400004) << 16 | rd(0x0C400006); }

TEST(Chip0C, DataPortAddressSpace) {
    // Three writes from 0x20 fill consecutive words of memory A.
    chip0c_seek(0x20);
    wr(0x0C000014, 0x1111);
    wr(0x0C000014, 0x2222);
    wr(0x0C000014, 0x3333);
    EXPECT_EQ(chip0c_reg(), 0x23u);
    // Address 0x100020 is memory B, apart from A.
    chip0c_seek(0x100020);
    wr(0x0C000014, 0xB000);
    wr(0x0C000014, 0xB001);
    wr(0x0C000014, 0xB002);
    static const struct {
        uint32_t address, word;
    } words[] = {
        {0x20, 0x1111}, {0x21, 0x2222}, {0x22, 0x3333}, {0x23, 0},
        {0x100020, 0xB000}, {0x100021, 0xB001}, {0x100022, 0xB002}, {0x1FFFFF, 0},
    };
    for (const auto &w : words) EXPECT_EQ(chip0c_peek(w.address), w.word) << std::hex << w.address;
    // Reads do not advance the register.
    chip0c_seek(0x21);
    EXPECT_EQ(rd(0x0C000014), 0x2222u);
    EXPECT_EQ(rd(0x0C000014), 0x2222u);
    EXPECT_EQ(chip0c_reg(), 0x21u);

    // The last word of memory C, then the first PCZ word.
    chip0c_seek(0x21FFFF);
    wr(0x0C000014, 0xC0DE);
    wr(0x0C000014, 0x0F0F);
    EXPECT_EQ(board_chip0c_mem_c()[0x1FFFF], 0xC0DE);
    EXPECT_EQ(board_pcz_table()[0], 0x0F0F);
    EXPECT_EQ(chip0c_reg(), 0x220001u);
    chip0c_seek(0x200000);
    wr(0x0C000014, 0x5A5A);
    EXPECT_EQ(board_chip0c_mem_c()[0], 0x5A5A);
    chip0c_seek(0x2201FF);
    wr(0x0C000014, 0x01FF);
    EXPECT_EQ(board_pcz_table()[511], 0x01FF);

    // Past the PCZ table: reads 0xFFFF, writes are lost, the register moves.
    chip0c_seek(0x220200);
    EXPECT_EQ(rd(0x0C000014), 0xFFFFu);
    wr(0x0C000014, 0x1234);
    EXPECT_EQ(chip0c_reg(), 0x220201u);
    EXPECT_EQ(chip0c_peek(0x220200), 0xFFFFu);
    EXPECT_EQ(chip0c_peek(0x200), 0u);  // nothing wrapped into memory A

    // Halfword accesses only.
    chip0c_seek(0x30);
    board_write(0x0C000014, 4, 0x9999);
    board_write(0x0C000014, 1, 0x99);
    EXPECT_EQ(chip0c_reg(), 0x30u);
    EXPECT_EQ(rd(0x0C000014), 0u);
    EXPECT_EQ(board_read(0x0C000014, 4), 0u);
}

TEST(Chip0C, RegistersAndAccessors) {
    EXPECT_EQ(rd(0x0C000006), 2u);
    EXPECT_EQ(rd(0x0C000004), 0u);  // not readable
    EXPECT_EQ(rd(0x0C000000), 0u);
    wr(0x0C000004, 0x0003);
    EXPECT_EQ(board_chip0c_ctl_bit(), 1);
    wr(0x0C000004, 0x0002);
    EXPECT_EQ(board_chip0c_ctl_bit(), 0);
    wr(0x0C000000, 0x0004);
    EXPECT_EQ(board_pcz_bank(), board_pcz_table() + 256);
    wr(0x0C000000, 0x00FB);
    EXPECT_EQ(board_pcz_bank(), board_pcz_table());
    // The toggle bit alternates on every read.
    uint32_t t0 = rd(0x0C000018);
    ASSERT_LE(t0, 1u);
    for (int i = 1; i < 5; i++) EXPECT_EQ(rd(0x0C000018), (t0 + i) & 1) << i;
    EXPECT_EQ(board_read(0x0C000018, 4), 0u);
}

TEST(Chip0C4, DataPortAddressSpace) {
    struct Case {
        uint32_t reg;
        uint16_t word;
    };
    // M0, M1 and M2 are separate memories; bits above 19 are not decoded.
    static const Case cases[] = {{0x00000, 0xA000}, {0x3FFFF, 0xA3FF}, {0x40000, 0xB000},
                                 {0x7FFFF, 0xB7FF}, {0x80000, 0xC000}, {0x87FFF, 0xC7FF}};
    for (const Case &c : cases) {
        chip0c4_seek(c.reg);
        wr(0x0C400000, c.word);
        EXPECT_EQ(chip0c4_reg(), c.reg);  // in range: the register stays
    }
    for (const Case &c : cases) {
        chip0c4_seek(c.reg);
        EXPECT_EQ(rd(0x0C400000), c.word) << std::hex << c.reg;
    }
    chip0c4_seek(0x100000);
    EXPECT_EQ(rd(0x0C400000), 0xA000u);
    // Out of range: 0xFFFF, and a write moves the register by 2.
    chip0c4_seek(0x88000);
    EXPECT_EQ(rd(0x0C400000), 0xFFFFu);
    wr(0x0C400000, 0x1234);
    EXPECT_EQ(chip0c4_reg(), 0x88002u);
    EXPECT_EQ(rd(0x0C400000), 0xFFFFu);
    chip0c4_seek(0x80000);
    EXPECT_EQ(rd(0x0C400000), 0xC000u);
    EXPECT_EQ(board_read(0x0C400000, 4), 0u);
}

TEST(C417, StatusAddressAndRam) {
    EXPECT_EQ(rd(0x02000000), 0x008Eu);
    wr(0x02000006, 0);
    EXPECT_EQ(rd(0x02000000), 0x808Eu);
    EXPECT_EQ(rd(0x02000006), 0u);
    EXPECT_EQ(rd(0x02000000), 0x008Eu);
    board_c417_set_test(1);
    EXPECT_EQ(rd(0x02000000), 0x808Eu);
    board_c417_set_test(0);
    EXPECT_EQ(board_read(0x02000000, 4), 0u);

    wr(0x02000002, 0xFFFF);
    wr(0x02000008, 0xBEEF);
    wr(0x02000008, 0xCAFE);  // the address does not advance
    EXPECT_EQ(rd(0x02000002), 0xFFFFu);
    EXPECT_EQ(rd(0x02000008), 0xCAFEu);
    EXPECT_EQ(board_c417_ram()[0xFFFF], 0xCAFE);
    EXPECT_EQ(board_c417_ram()[0], 0);
    board_c417_ram()[7] = 0x0707;
    board_c417_set_address(7);
    EXPECT_EQ(rd(0x02000002), 7u);
    EXPECT_EQ(rd(0x02000008), 0x0707u);
    wr(0x02000004, 0x5555);  // accepted, no effect
    EXPECT_EQ(rd(0x02000004), 0u);
    EXPECT_EQ(rd(0x02000002), 7u);
    // A word store at the status address is no C417 write.
    board_write(0x02000006, 4, 0);
    EXPECT_EQ(rd(0x02000000), 0x008Eu);
}

TEST(C417, AcknowledgeLowersPin3) {
    BUS_NEED_PINS();
    cpu_irq_set_pin(3, 1);
    board_write(0x0200000E, 1, 0);
    EXPECT_EQ(cpu_irq_pin_state(3), 1);
    wr(0x0200000E, 0);
    EXPECT_EQ(cpu_irq_pin_state(3), 0);
}

TEST(ControlBlock, LampLatchAndDipWord) {
    board_write(0x0D000000, 4, 0x12345678);
    EXPECT_EQ(board_lamp_latch, 0x78);
    board_write(0xAD000000, 1, 0xA5);
    EXPECT_EQ(board_lamp_latch, 0xA5);
    board_write(0x0D000000, 2, 0x0F3C);
    EXPECT_EQ(board_lamp_latch, 0x3C);
    EXPECT_EQ(rd(0x0D000000), 0u);  // write-only

    uint16_t saved = board_dsw;
    board_dsw = 0x1234;
    EXPECT_EQ(rd(0x0D000002), 0x1234u);
    EXPECT_EQ(board_read(0x0D000002, 4), 0u);
    EXPECT_EQ(board_read(0x0D000003, 1), 0u);
    board_dsw = saved;
}

TEST(ControlBlock, DipWordShowsRasterPin) {
    BUS_NEED_PINS();
    uint16_t saved = board_dsw;
    board_dsw = 0x00FF;
    cpu_irq_set_pin(1, 1);
    EXPECT_EQ(rd(0x0D000002), 0x04FFu);
    EXPECT_EQ(board_dsw, 0x00FF);
    cpu_irq_set_pin(1, 0);
    EXPECT_EQ(rd(0x0D000002), 0x00FFu);
    board_dsw = saved;
}

TEST(ControlBlock, SerialRegisters) {
    // From power-on a register shifts ones in: twelve reads of 0, then 0xFFFF.
    for (int i = 0; i < 12; i++) EXPECT_EQ(rd(0x0D000004), 0u) << "read " << i;
    EXPECT_EQ(rd(0x0D000004), 0xFFFFu);
    EXPECT_EQ(rd(0x0D000004), 0xFFFFu);
    // The other register keeps its own sequence; a write loads all ones.
    EXPECT_EQ(rd(0x0D000006), 0u);
    wr(0x0D000006, 0);
    for (int i = 0; i < 20; i++) EXPECT_EQ(rd(0x0D000006), 0xFFFFu);
    // Other sizes and odd addresses are not this block's.
    EXPECT_EQ(board_read(0x0D000004, 4), 0u);
    EXPECT_EQ(board_read(0x0D000005, 1), 0u);
}

TEST(C422, PlainRegisterFileThroughTheBus) {
    for (int i = 0; i < 8; i++) {
        if (i != 1) wr(0x06400000 + 2 * i, 0x1000u + i);
    }
    for (int i = 0; i < 8; i++) {
        if (i != 1) {
            EXPECT_EQ(rd(0x06400000 + 2 * i), 0x1000u + i) << i;
        }
    }
    wr(0x06400006, 0x1234);  // ctl: stored, starts nothing
    EXPECT_EQ(rd(0x06400006), 0x1234u);
    EXPECT_EQ(rd(0x06400005), 0x1002u);  // odd address: the register below
    board_write(0x06400004, 4, 0xFFFFFFFF);
    EXPECT_EQ(rd(0x06400004), 0x1002u);
    EXPECT_EQ(board_read(0x06400004, 1), 0u);
}

TEST(C422, MaskValuesDrivePin4) {
    BUS_NEED_PINS();
    cpu_irq_set_pin(4, 0);
    wr(0x06400002, 0xFFFB);
    EXPECT_EQ(cpu_irq_pin_state(4), 1);
    EXPECT_EQ(rd(0x06400002), 0xFFFBu);
    wr(0x06400002, 0x0003);
    EXPECT_EQ(cpu_irq_pin_state(4), 1);
    wr(0x06400002, 0x000F);
    EXPECT_EQ(cpu_irq_pin_state(4), 0);
    wr(0x06400002, 0x0003);
    EXPECT_EQ(cpu_irq_pin_state(4), 0);
}

}  // namespace
