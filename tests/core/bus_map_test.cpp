// Board bus: memory map, mirrors, boundaries and byte order.
#include <gtest/gtest.h>

#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "tests/core/bus_util.h"

namespace {

// One row of a bus script. Loads carry the expected result in value and stores the data to write,
// so a table can store something and then look at it through several addresses.
struct Access {
    char op;  // 'R' load (value = expected result), 'W' store
    uint32_t address;
    int32_t size;
    uint32_t value;
};

// Runs the rows in order against the live bus, so a load sees the stores above it. A failed load
// doesn't stop the run; the row number in the message tells which entry was wrong.
void run_accesses(const Access *rows, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const Access &r = rows[i];
        if (r.op == 'W') {
            board_write(r.address, r.size, r.value);
        } else {
            EXPECT_EQ(board_read(r.address, r.size), r.value)
                << "row " << i << ": load " << std::hex << r.address << " size " << r.size;
        }
    }
}

// Gives each test the 28-bit map and known bytes at the places where windows begin, meet and end.
// The shared RAM and the board RAM slots are not cleared here and keep what an earlier test in the
// same process stored.
class BusMap : public ::testing::Test {
protected:
    void SetUp() override {
        board_bus_select_map(0);
        uint32_t boot = game_desc.boot_rom_size;
        memset(board_boot_rom, 0, boot);
        board_boot_rom[0] = 0x3C;
        board_boot_rom[1] = 0x08;
        // Marks the last four boot ROM bytes, so loads at the top of the window can be told from
        // loads that nobody answers, which give 0.
        memcpy(board_boot_rom + boot - 4, "\x11\x22\x33\x44", 4);
        memset(board_data_rom, 0, 0x2000000);
        board_data_rom[0x000123] = 0x5A;
        board_data_rom[0x000124] = 0x6B;
        // The last byte of bank 0 and the first of bank 1 are neighbours in the array; a 2-byte
        // load across them must give 7788.
        board_data_rom[0xFFFFFF] = 0x77;
        board_data_rom[0x1000000] = 0x88;
        board_data_rom[0x1000123] = 0xA5;
        // The last four bytes of the 32 MiB array, for the loads that end exactly at its edge.
        memcpy(board_data_rom + 0x1FFFFFC, "\xC1\xC2\xC3\xC4", 4);
        memset(cpu_ram, 0, CPU_RAM_SIZE);
    }
    // Tests may switch to the other map, so the map the game itself uses is put back for whatever
    // runs next.
    void TearDown() override { board_bus_select_map(game_desc.addr_29bit); }
};

// The window holds 16 MiB, and an access must fit in it whole: 4 bytes at 00FFFFFC work, while at
// 00FFFFFE the load gives 0 and a store changes nothing. A load at 10123455 loses its top bits and
// starts one byte before the stored word, hence 00A1B2C3. Sizes of 0 and below read as 0 and store
// nothing.
TEST_F(BusMap, MainRamMirrorsAndWindowEdge) {
    static const Access rows[] = {
        {'W', 0x00123456, 4, 0xA1B2C3D4},
        {'R', 0x80123456, 4, 0xA1B2C3D4},  // KSEG0
        {'R', 0xA0123457, 2, 0xB2C3},      // KSEG1, odd address
        {'R', 0x10123455, 4, 0x00A1B2C3},  // above the 28-bit mask
        {'R', 0x00123459, 1, 0xD4},
        {'W', 0x00FFFFFC, 4, 0x01020304},
        {'R', 0x00FFFFFC, 4, 0x01020304},
        {'R', 0x00FFFFFF, 1, 0x04},
        {'R', 0x00FFFFFE, 2, 0x0304},
        {'R', 0x00FFFFFE, 4, 0},  // passes the window: nobody answers
        {'W', 0x00FFFFFD, 4, 0xEEEEEEEE},  // dropped
        {'R', 0x00FFFFFC, 4, 0x01020304},
        {'R', 0x00123456, 0, 0},
        {'R', 0x00123456, -1, 0},
        {'W', 0x00123456, 0, 0},
        {'R', 0x00123456, 4, 0xA1B2C3D4},
    };
    run_accesses(rows, std::size(rows));
}

// All the upper mirrors reduce to 0FC00000-0FFFFFFF. A load past the end gives 0 as a whole, not
// the bytes that would still fit: at BFFFFFFE two bytes give 3344, four give 0.
TEST_F(BusMap, BootRomWindow) {
    static const Access rows[] = {
        {'R', 0xBFC00000, 2, 0x3C08},
        {'R', 0x9FC00000, 1, 0x3C},
        {'R', 0x0FC00001, 1, 0x08},
        {'R', 0xBFFFFFFC, 4, 0x11223344},
        {'R', 0xBFFFFFFD, 2, 0x2233},
        {'R', 0x1FFFFFFF, 1, 0x44},
        {'R', 0xBFFFFFFE, 2, 0x3344},
        {'R', 0xBFFFFFFE, 4, 0},  // would pass the end
        {'R', 0xBFFFFFFF, 2, 0},
        {'W', 0x0FC00000, 2, 0xFFFF},  // stores reach no ROM
        {'R', 0x0FC00000, 2, 0x3C08},
    };
    run_accesses(rows, std::size(rows));
}

// 08 and 09 show bank 0, 0A and 0B bank 1. The end check works on the offset in the 32 MiB array,
// not on the address: 09FFFFFF is offset FFFFFF and runs on into bank 1, but 0AFFFFFF is offset
// 1FFFFFF, the last byte, so 2 bytes there get 0 although 0B000000 is mapped.
TEST_F(BusMap, DataRomBanksAndMirrors) {
    static const Access rows[] = {
        {'R', 0x08000123, 1, 0x5A},
        {'R', 0x09000123, 1, 0x5A},
        {'R', 0xA8000123, 2, 0x5A6B},
        {'R', 0x0A000123, 1, 0xA5},
        {'R', 0x0B000123, 1, 0xA5},
        {'R', 0x08FFFFFF, 1, 0x77},
        {'R', 0x09FFFFFF, 2, 0x7788},  // bank 0's last byte, then bank 1
        {'R', 0x0BFFFFFC, 4, 0xC1C2C3C4},
        {'R', 0x0BFFFFFE, 2, 0xC3C4},
        {'R', 0x0BFFFFFE, 4, 0},  // past 32 MiB: nobody answers
        {'R', 0x0AFFFFFF, 2, 0},
        {'W', 0x08000123, 1, 0xFF},  // no effect
        {'R', 0x08000123, 1, 0x5A},
        {'R', 0x07FFFFFF, 1, 0},
        {'R', 0x0C000002, 2, 0},
    };
    run_accesses(rows, std::size(rows));
}

TEST_F(BusMap, BoardRamSlots) {
    struct Slot {
        uint32_t first, last;
    };
    static const Slot slots[] = {
        {0x06000000, 0x0600FFFF}, {0x06200000, 0x06203FFF}, {0x06800000, 0x0681FFFF},
        {0x06A10000, 0x06A3FFFF}, {0x06A08000, 0x06A087FF},
    };
    for (const Slot &s : slots) {
        SCOPED_TRACE(::testing::Message() << std::hex << s.first);
        board_write(s.first, 1, 0x9A);
        board_write(s.last, 1, 0xB7);
        // Together with the last byte this makes 4CB7, which proves that a 2-byte load ending
        // exactly on the edge is still a slot access.
        board_write(s.last - 1, 1, 0x4C);
        EXPECT_EQ(board_read(s.first, 1), 0x9Au);
        EXPECT_EQ(board_read(s.last, 1), 0xB7u);
        EXPECT_EQ(board_read(s.last - 1, 2), 0x4CB7u);
        ASSERT_NE(board_vram_ptr(s.first), nullptr);
        ASSERT_NE(board_vram_ptr(s.last), nullptr);
        EXPECT_EQ(*board_vram_ptr(s.first), 0x9A);
        EXPECT_EQ(*board_vram_ptr(s.last), 0xB7);
        // The pointer lookup has the same limits as the bus: one byte to either side of a slot
        // gives null, so callers must check it.
        EXPECT_EQ(board_vram_ptr(s.last + 1), nullptr);
        EXPECT_EQ(board_vram_ptr(s.first - 1), nullptr);
        // Straddling the end: not a slot access, so nobody answers.
        EXPECT_EQ(board_read(s.last, 2), 0u);
        EXPECT_EQ(board_read(s.last - 1, 4), 0u);
        // A store across the edge is dropped whole; the next line checks that even the byte inside
        // the slot keeps B7.
        board_write(s.last, 2, 0x1122);
        EXPECT_EQ(*board_vram_ptr(s.last), 0xB7);
        EXPECT_EQ(board_read(s.first - 1, 2), 0u);
        // KSEG1 reaches the same bytes.
        EXPECT_EQ(board_read(0xA0000000 | s.first, 1), 0x9Au);
    }
    // Slots are distinct memories.
    board_write(0x06A087FF, 1, 0x11);
    // The end of one slot and the start of another are given different values. If both used the
    // same storage, the second store would show in the first load.
    board_write(0x06A10000, 1, 0x22);
    EXPECT_EQ(board_read(0x06A087FF, 1), 0x11u);
    EXPECT_EQ(board_read(0x06A10000, 1), 0x22u);
    // Just past 06A087FF there is a gap before the slot at 06A10000, and a load from it gives 0.
    EXPECT_EQ(board_read(0x06A08800, 1), 0u);
}

TEST_F(BusMap, BigEndianBytesInBoardMemories) {
    // Stores at odd addresses split most significant byte first.
    board_write(0x06800003, 4, 0x01020304);
    board_write(0x06800011, 2, 0xA0B0);
    // A 1-byte store takes the low byte of the value, 78, and must leave the neighbour at 22
    // alone.
    board_write(0x06800021, 1, 0x12345678);
    const uint8_t *p = board_vram_ptr(0x06800000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p + 3, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(memcmp(p + 0x11, "\xA0\xB0", 2), 0);
    EXPECT_EQ(p[0x21], 0x78);
    EXPECT_EQ(p[0x22], 0x00);
    EXPECT_EQ(board_read(0x06800005, 2), 0x0304u);
    // Starts one byte before the word stored at 3, so it picks up the 00 there and then 01, 02 and
    // 03. The load from 10 works the same way around A0B0, with a zero byte on each side.
    EXPECT_EQ(board_read(0x06800002, 4), 0x00010203u);
    EXPECT_EQ(board_read(0x06800010, 4), 0x00A0B000u);
    // Main RAM and the shared RAM keep the same order.
    board_write(0x80000101, 4, 0xCAFEF00D);
    EXPECT_EQ(memcmp(cpu_ram + 0x101, "\xCA\xFE\xF0\x0D", 4), 0);
    board_write(0x04400011, 4, 0xDEADBEEF);
    EXPECT_EQ(memcmp(board_shared_ram() + 0x11, "\xDE\xAD\xBE\xEF", 4), 0);
}

TEST_F(BusMap, SharedRamWindow) {
    uint8_t *shared = board_shared_ram();
    // The fixture doesn't clear this memory, so the test does it itself before checking single
    // bytes.
    memset(shared, 0, 0x10000);
    static const Access rows[] = {
        {'W', 0x04400000, 2, 0x1357},
        {'R', 0xA4400000, 2, 0x1357},
        {'W', 0x0440FFFE, 2, 0x2468},
        {'R', 0x0440FFFE, 2, 0x2468},
        {'R', 0x0440FFFF, 1, 0x68},
        {'R', 0x0440FFFF, 2, 0},  // passes the end
        {'W', 0x0440FFFF, 2, 0xFFFF},
        {'R', 0x0440FFFE, 2, 0x2468},
        {'R', 0x043FFFFF, 2, 0},
    };
    // The window is 64 KiB. The 2-byte store at 0440FFFF would pass its end and is dropped whole,
    // so the load after it still finds 2468 at 0440FFFE.
    run_accesses(rows, std::size(rows));
    EXPECT_EQ(shared[0], 0x13);
    EXPECT_EQ(shared[0xFFFF], 0x68);
    // The sub-CPU side writes; the main CPU reads the same bytes.
    shared[0x40] = 0xAB;
    shared[0x41] = 0xCD;
    // Works because the pointer is the very storage the bus reads: no copy or refresh is needed
    // between the two sides.
    EXPECT_EQ(board_read(0x04400040, 2), 0xABCDu);
}

// A store that nobody takes is not remembered, so 05000000 still reads 0. Fixed values depend on
// the size too: 01000028 answers 1 only to a word load, and 0E800000 answers 3 to a halfword but 0
// to a word.
TEST_F(BusMap, UnhandledAccesses) {
    static const Access rows[] = {
        {'W', 0x05000000, 4, 0x12345678},
        {'R', 0x05000000, 4, 0},
        {'R', 0x05000001, 1, 0},
        {'W', 0x06400020, 2, 0x1111},
        {'R', 0x06400020, 2, 0},
        {'R', 0x01000028, 4, 1},  // fixed value, word reads only
        {'R', 0x01000028, 2, 0},
        {'R', 0x01000028, 1, 0},
        {'R', 0x0E800000, 2, 3},
        {'R', 0x0E800000, 4, 0},
        {'R', 0x0C000000, 4, 0},
        {'R', 0x0FBFFFFF, 1, 0},
    };
    run_accesses(rows, std::size(rows));
}

// The other board of the family: bit 28 selects its extra registers, and
// the rest of its space mirrors the 28-bit map.
TEST_F(BusMap, Map29BitDecoding) {
    // The stores below use plain low addresses; the table then reads them back with bit 28 set, as
    // 14400020 for 04400020. The store to 10000010 must not fall through to main RAM at 00000010,
    // which the last row checks by finding 0BADF00D there.
    board_bus_select_map(1);
    board_write(0x00000010, 4, 0x0BADF00D);
    board_write(0x04400020, 2, 0x4321);
    board_write(0x06800040, 2, 0x8765);
    static const Access rows[] = {
        {'R', 0x00000010, 4, 0x0BADF00D},
        {'R', 0xBFC00000, 2, 0x3C08},  // boot ROM at the top of 29 bits
        {'R', 0x1FFFFFFC, 4, 0x11223344},
        {'R', 0x0FC00000, 2, 0},       // no boot ROM below 0x10000000 here
        {'R', 0x14400020, 2, 0x4321},  // decoded again without bit 28
        {'R', 0x16800040, 2, 0x8765},
        {'R', 0x18000123, 1, 0x5A},
        {'R', 0x100000AC, 4, 0},
        {'R', 0x10123456, 4, 0},
        {'R', 0x1F000000, 4, 0},
        {'R', 0x11000028, 4, 1},
        {'W', 0x16800042, 2, 0x5555},  // slot store, decoded again
        {'R', 0x06800042, 2, 0x5555},
        {'W', 0x14400022, 2, 0x6666},
        {'R', 0x04400022, 2, 0x6666},
        {'W', 0x10000058, 4, 0x7777},  // ignored registers and unmapped stores
        {'W', 0x10000010, 4, 0x7777},
        {'W', 0x1FC00000, 4, 0x7777},
        {'R', 0x1FC00000, 2, 0x3C08},
        {'R', 0x00000010, 4, 0x0BADF00D},
    };
    run_accesses(rows, std::size(rows));
}

TEST_F(BusMap, Map29BitPinRegisters) {
    BUS_NEED_PINS();
    board_bus_select_map(1);
    // Pins are shared processor state, so all nine are lowered first; a pin left high would add
    // bits to the values read below.
    for (int p = 0; p < 9; p++) cpu_irq_set_pin(p, 0);
    cpu_irq_set_pin(2, 1);
    cpu_irq_set_pin(4, 1);
    // This read has a side effect: it reports the two raised pins and lowers both. The word load
    // from A8 then gives 0, which also shows that a byte address inside the register reaches the
    // whole of it.
    EXPECT_EQ(board_read(0x100000A9, 1), 3u);  // two low bits cleared
    EXPECT_EQ(cpu_irq_pin_state(2), 0);
    EXPECT_EQ(cpu_irq_pin_state(4), 0);
    EXPECT_EQ(board_read(0x100000A8, 4), 0u);
    cpu_irq_set_pin(1, 1);
    EXPECT_EQ(board_read(0x100000B0, 4), 2u);
    EXPECT_EQ(cpu_irq_pin_state(1), 0);
    cpu_irq_set_pin(6, 1);
    cpu_irq_set_pin(5, 1);
    // Pins 5 and 6 are both high, but this register reports 1 and leaves pin 5 up, as the checks
    // below show. Pin 5 is lowered only by the load from 100000B4.
    EXPECT_EQ(board_read(0x100000B2, 2), 1u);
    EXPECT_EQ(board_read(0x1040001C, 4), 1u);  // reported, not lowered
    EXPECT_EQ(cpu_irq_pin_state(5), 1);
    // Reads 0 and doesn't disturb pin 5, which the next load still reports.
    EXPECT_EQ(board_read(0x100000AC, 4), 0u);
    EXPECT_EQ(board_read(0x100000B4, 4), 2u);
    EXPECT_EQ(cpu_irq_pin_state(5), 0);
    EXPECT_EQ(board_read(0x1040001F, 1), 0u);
    cpu_irq_set_pin(0, 1);
    // The store itself lowers pin 0; the value written is 0, so no bit has to be set for it.
    board_write(0x10000082, 1, 0);
    EXPECT_EQ(cpu_irq_pin_state(0), 0);
}

}  // namespace
