// The sub-CPU board: the sub-CPU's memory map, the main-CPU interrupt
// request, the port wiring, the main CPU's control block and the board's
// diagnostic switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_testutil.h"
#include "subcpu/audio_out.h"
#include "subcpu/c352.h"
#include "subcpu/io_board.h"
#include "subcpu/subcpu_ctrl.h"
#include "support/self_child.h"

namespace {

// Marks sit on the first or last bytes of each area, and reads just outside must give 0, so a
// bound that is off by one shows up. The on-chip RAM is 512 bytes, from 0xFFFD10 to 0xFFFF0F.
TEST(SubcpuBoard, MemoryMap) {
    fresh_board();
    h8_sub_rom[0x000010] = 0x11;
    h8_sub_rom[0x07FFFF] = 0x22;
    board_shared_ram()[0] = 0x33;
    board_shared_ram()[0xFFFF] = 0x44;
    subcpu_onchip_ram[0] = 0x55;
    subcpu_onchip_ram[511] = 0x66;
    struct Case { uint32_t addr; uint8_t want; };
    const Case reads[] = {
        {0x000010, 0x11}, {0x07FFFF, 0x22}, {0x080000, 0x33}, {0x08FFFF, 0x44}, {0x090000, 0x00},
        {0xFFFD10, 0x55}, {0xFFFF0F, 0x66}, {0xFFFD0F, 0x00}, {0xFFFF10, 0x00}, {0xFFFF1B, 0x00},
        {0x300020, 0x00}, {0x400000, 0x00},
    };
    for (const Case &c : reads) EXPECT_EQ(subcpu_read8(nullptr, c.addr), c.want) << std::hex << c.addr;
    // A word at the last even address of an area still takes both its bytes from that area.
    EXPECT_EQ(subcpu_read16(nullptr, 0x08FFFE), 0x0044);
    EXPECT_EQ(subcpu_read16(nullptr, 0xFFFF0E), 0x0066);

    // ROM writes are dropped; shared RAM is seen by the main CPU, big-endian.
    subcpu_write8(nullptr, 0x000010, 0x99);
    subcpu_write16(nullptr, 0x000012, 0x9999);
    EXPECT_EQ(h8_sub_rom[0x10], 0x11);
    EXPECT_EQ(h8_sub_rom[0x12], 0x00);
    subcpu_write16(nullptr, 0x080100, 0xABCD);
    EXPECT_EQ(board_shared_ram()[0x100], 0xAB);
    EXPECT_EQ(board_shared_ram()[0x101], 0xCD);
    // 0xFFFD20 is 0x10 above the start of the on-chip RAM, hence the indexes below.
    subcpu_write16(nullptr, 0xFFFD20, 0x1234);
    EXPECT_EQ(subcpu_onchip_ram[0x10], 0x12);
    EXPECT_EQ(subcpu_onchip_ram[0x11], 0x34);
    subcpu_write8(nullptr, 0x090000, 0x77);  // outside the map: dropped
    EXPECT_EQ(subcpu_read8(nullptr, 0x090000), 0x00);
}

TEST(SubcpuBoard, OnChipRegistersThroughTheMap) {
    fresh_board();
    attach_board(std::vector<uint8_t>(256, 0), {});
    subcpu_write8(nullptr, 0xFFFFF8, 0xA5);  // IPRA
    EXPECT_EQ(h8_sub_periph.ipra, 0xA5);
    EXPECT_EQ(subcpu_read8(nullptr, 0xFFFFF8), 0xA5);
    // Unlike the byte register above, this one is written and read back as a single 16-bit value.
    subcpu_write16(nullptr, 0xFFFF6A, 0x1234);  // GRA of timer channel 0
    EXPECT_EQ(h8_sub_periph.tmr[0].gra, 0x1234);
    EXPECT_EQ(subcpu_read16(nullptr, 0xFFFF6A), 0x1234);
    // The high byte 0xA5 is the key that sends the low byte to the control register, so 0x12 is
    // stored and the key is not.
    subcpu_write16(nullptr, 0xFFFFA8, 0xA512);  // the watchdog's keyed word
    EXPECT_EQ(h8_sub_periph.wdt_tcsr, 0x12);
}

TEST(SubcpuBoard, SoundChipWindowLanes) {
    fresh_board();
    attach_board({}, {});
    // A wave size of 0 is enough because no voice plays here; the test uses the registers alone.
    c352_init(&c352_chip, h8_sample_space, 0);
    // Register n at 0x280000 + 2n: an even byte is the high lane, an odd
    // byte the low lane, a word both.
    subcpu_write16(nullptr, 0x280004, 0x1234);  // register 2
    EXPECT_EQ(c352_read_reg(&c352_chip, 2), 0x1234);
    // A byte write must leave the other lane as it was: 0x1234 becomes 0xAB34 here and 0xABCD
    // after the odd byte.
    subcpu_write8(nullptr, 0x280004, 0xAB);
    EXPECT_EQ(c352_read_reg(&c352_chip, 2), 0xAB34);
    subcpu_write8(nullptr, 0x280005, 0xCD);
    EXPECT_EQ(c352_read_reg(&c352_chip, 2), 0xABCD);
    EXPECT_EQ(subcpu_read8(nullptr, 0x280004), 0xAB);
    EXPECT_EQ(subcpu_read8(nullptr, 0x280005), 0xCD);
    EXPECT_EQ(subcpu_read16(nullptr, 0x280004), 0xABCD);
    subcpu_write16(nullptr, 0x280400, 0x0005);  // register 0x200, the control word
    EXPECT_EQ(c352_read_reg(&c352_chip, 0x200), 0x0005);
    // The last word of the window is 0x7FFE / 2 = register 0x3FFF. It is compared with a direct
    // read, so the test fixes the address mapping and not a value.
    EXPECT_EQ(subcpu_read16(nullptr, 0x287FFE), c352_read_reg(&c352_chip, 0x3FFF));
}

// The request needs the exact value 0x3170, written as one word to 0x300020. A neighbouring value,
// the next word address or the same value in bytes leaves the pin low.
TEST(SubcpuBoard, MainCpuInterruptRequest) {
    struct Case { int size; uint32_t addr; uint16_t value; int pin; };
    const Case cases[] = {
        {2, 0x300020, 0x3170, 1}, {2, 0x300020, 0x3171, 0}, {2, 0x300022, 0x3170, 0},
        {1, 0x300020, 0x31, 0},   {1, 0x300021, 0x70, 0},
    };
    for (const Case &c : cases) {
        // The board is made fresh for each case, or the pin raised by the first one could carry
        // over into those that expect 0.
        fresh_board();
        if (c.size == 2) subcpu_write16(nullptr, c.addr, c.value);
        else subcpu_write8(nullptr, c.addr, (uint8_t)c.value);
        EXPECT_EQ(cpu_irq_pin_state(2), c.pin) << std::hex << c.addr << " " << c.value;
    }
    // Byte writes of 0x31 then 0x70 make no request either.
    fresh_board();
    subcpu_write8(nullptr, 0x300020, 0x31);
    subcpu_write8(nullptr, 0x300021, 0x70);
    EXPECT_EQ(cpu_irq_pin_state(2), 0);
}

// Writes inside the 16 bytes from 0x04C3FF00 are consumed, and those just below or above are not.
// The request is acknowledged when the write covers byte 0x04C3FF05, whatever its value: two or
// four bytes at 0x04C3FF04 reach it, two bytes at 0x04C3FF06 do not.
TEST(SubcpuBoard, ControlBlockAcknowledgeAndItsBounds) {
    struct Case { uint32_t addr; int size; uint32_t value; int consumed; int pin_after; };
    const Case cases[] = {
        {0x04C3FF05, 1, 0x00, 1, 0}, {0x04C3FF04, 2, 0x0000, 1, 0}, {0x04C3FF04, 4, 0x1, 1, 0},
        {0x04C3FF06, 2, 0x0000, 1, 1}, {0x04C3FF00, 2, 0x0000, 1, 1}, {0x04C3FF0F, 1, 0x00, 1, 1},
        {0x04C3FF10, 2, 0x0000, 0, 1}, {0x04C3FEFF, 1, 0x00, 0, 1},
    };
    for (const Case &c : cases) {
        fresh_board();
        // The pin starts raised, so a case that should not acknowledge can be told from one that
        // does.
        cpu_irq_set_pin(2, 1);
        EXPECT_EQ(subcpu_ctrl_write(c.addr, c.size, c.value), c.consumed) << std::hex << c.addr;
        EXPECT_EQ(cpu_irq_pin_state(2), c.pin_after) << std::hex << c.addr;
    }
    // The last cases leave the pin high, so it is lowered for the tests that follow.
    cpu_irq_set_pin(2, 0);
}

// A release is a CPU reset and not a power-on: the general registers and RAM survive, while the
// program counter, the interrupt mask, sleep and the on-chip registers start again. The vector is
// four bytes, high byte first, cut to 24 bits, so 0xAB000100 starts at 0x000100.
TEST(SubcpuBoard, ReleaseRestartsFromTheResetVectorKeepingRegistersAndRam) {
    fresh_board();
    std::vector<uint8_t> image(0x400, 0);
    image[1] = 0x00, image[2] = 0x01, image[3] = 0x00;  // reset vector 0x000100
    image[0] = 0xAB;                                    // top byte: cut
    attach_board(image, {});
    // Without a release nothing starts.
    EXPECT_EQ(h8_sub_running, 0);
    // Board time runs at ten units per sub-CPU state, so the restarted CPU and its peripherals
    // must both stand at 12345, rounded down.
    h8_board_time = 123457;
    for (int i = 0; i < 8; i++) h8_sub_ctx.er[i] = 0x1000u * (i + 1);
    subcpu_onchip_ram[5] = 0x5A;
    h8_sub_ctx.ccr = 0x00;
    h8_sub_ctx.sleeping = 1;
    h8_sub_periph.ier = 0x3F;
    // The line signal is raised before the release, because the reset clears the peripherals and
    // the level has to be handed to them again.
    h8_line_signal = 1;
    // Capture starts ahead of the first release, since the start and stop messages are later
    // compared as a whole.
    testing::internal::CaptureStderr();
    EXPECT_EQ(subcpu_ctrl_write(0x04C3FF0A, 2, 0x0001), 1);
    EXPECT_EQ(h8_sub_running, 1);
    EXPECT_EQ(h8_sub_ctx.pc, 0x000100u);
    EXPECT_EQ(h8_sub_ctx.ccr & 0x80, 0x80);
    EXPECT_EQ(h8_sub_ctx.states, 12345);
    EXPECT_EQ(h8_sub_periph.clock, 12345);
    EXPECT_EQ(h8_sub_ctx.sleeping, 0);
    EXPECT_EQ(h8_sub_periph.ier, 0);                // on-chip registers reset
    EXPECT_EQ(h8_sub_periph.irq_level & 0x02, 0x02);  // the raised line signal
    for (int i = 0; i < 8; i++) EXPECT_EQ(h8_sub_ctx.er[i], 0x1000u * (i + 1));
    EXPECT_EQ(subcpu_onchip_ram[5], 0x5A);
    // A second nonzero write restarts, also while running; zero holds.
    h8_sub_ctx.pc = 0x200;
    board_frame_counter = 7;
    // The low byte alone also reaches the release register, and 0x80 shows that a nonzero value
    // other than 1 restarts too.
    subcpu_ctrl_write(0x04C3FF0B, 1, 0x80);
    EXPECT_EQ(h8_sub_ctx.pc, 0x100u);
    subcpu_ctrl_write(0x04C3FF0A, 2, 0);
    EXPECT_EQ(h8_sub_running, 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The restart logs a second start with no stop before it; the stop line comes from the write
    // of 0.
    EXPECT_EQ(err, "[H8] sub-CPU started (main frame 0)\n[H8] sub-CPU started (main frame 7)\n[H8] sub-CPU stopped\n");

    // Without a sub-CPU program the register is consumed without effect.
    fresh_board();
    testing::internal::CaptureStderr();
    EXPECT_EQ(subcpu_ctrl_write(0x04C3FF0A, 2, 1), 1);
    EXPECT_EQ(h8_sub_running, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Port 6 carries the sense line inverted on bit 1: sense 1 reads 0xFD, sense 0 reads 0xFF. Ports 4
// and 9 read 0xFF, while 7, 8 and 11 have idle values of their own.
TEST(SubcpuBoard, PortsSeenAndWrittenByTheSubCpu) {
    fresh_board();
    io_sense = 0;
    EXPECT_EQ(subcpu_port_read(nullptr, 6), 0xFF);
    io_sense = 1;
    EXPECT_EQ(subcpu_port_read(nullptr, 6), 0xFD);
    io_sense = 0;
    EXPECT_EQ(subcpu_port_read(nullptr, 7), 0x00);
    EXPECT_EQ(subcpu_port_read(nullptr, 8), 0x02);
    EXPECT_EQ(subcpu_port_read(nullptr, 11), 0x50);
    EXPECT_EQ(subcpu_port_read(nullptr, 4), 0xFF);
    EXPECT_EQ(subcpu_port_read(nullptr, 9), 0xFF);
    subcpu_port_write(nullptr, 8, 0x00, 0xFF);
    EXPECT_EQ(subcpu_port8, 0x02);  // bit 1 stays the line signal's
    subcpu_port_write(nullptr, 8, 0xFF, 0xFF);
    EXPECT_EQ(subcpu_port8, 0xFF);
    // Port 8 is a global, so its idle value is put back after the writes.
    subcpu_port8 = 0x02;
    subcpu_port_write(nullptr, 11, 0xFF, 0xFF);
    EXPECT_EQ(subcpu_port11, 0x7F);  // bit 7 vblank, bit 6 as initialised
    subcpu_port_write(nullptr, 10, 0x5A, 0xFF);
    EXPECT_EQ(subcpu_port_read(nullptr, 10), 0x5A);
    // Through the sub-CPU's port 6 data register: the sense line on bit 1.
    attach_board(std::vector<uint8_t>(256, 0), {});
    io_sense = 1;
    // This read goes through the on-chip port register and not straight to the port function,
    // which is why a program was attached first.
    EXPECT_EQ(subcpu_read8(nullptr, 0xFFFFCB), 0xFD);
    io_sense = 0;
}

// ---- Switches (read once: each case in a child of its own) ----------------------

TEST(SubcpuBoardSwitches, PinScanWalksThePortBits) {
    if (const char *m = test_child_mode()) {
        if (std::string(m) != "pinscan") return;
        fresh_board();
        board_frame_counter = 500;
        // Each bit is held low for 40 frames and each port for 320, counting from port 1 at frame
        // 100. Frame 500 is 320 + 2 * 40 after the start: port 2, bit 2, so 0xFB.
        child_check(subcpu_port_read(nullptr, 2) == 0xFB, "port 2 at frame 500: %02X", subcpu_port_read(nullptr, 2));
        child_check(subcpu_port_read(nullptr, 1) == 0xFF, "port 1");
        board_frame_counter = 99;
        child_check(subcpu_port_read(nullptr, 1) == 0xFF, "before the start");
        board_frame_counter = 100;
        child_check(subcpu_port_read(nullptr, 1) == 0xFE, "port 1 bit 0 at the start");
        // The last step of port 2: bit 7 is low. Port 8 is read at the same frame to show that it
        // keeps its idle value.
        board_frame_counter = 100 + 320 + 7 * 40;
        child_check(subcpu_port_read(nullptr, 8) == 0x02, "port 8 untouched");
        child_check(subcpu_port_read(nullptr, 2) == 0x7F, "port 2 bit 7");
        std::exit(0);
    }
    ChildRun r = run_self_child("pinscan", {"QP7_SUBPINSCAN=100"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(SubcpuBoardSwitches, WatchAndInterruptLog) {
    if (const char *m = test_child_mode()) {
        if (std::string(m) != "watch") return;
        fresh_board();
        h8_sub_ctx.pc = 0x1234;
        board_frame_counter = 3;
        h8_line_count = 77;
        // Writes and reads each go past a limit of 400 lines, and the limits are counted
        // separately: 405 writes do not use up the lines of the 402 reads.
        for (int i = 0; i < 405; i++) subcpu_write16(nullptr, 0x080010, (uint16_t)i);
        for (int i = 0; i < 402; i++) subcpu_read16(nullptr, 0x080010);
        subcpu_write16(nullptr, 0x080012, 1);   // another address: not watched
        subcpu_read8(nullptr, 0x080010);        // byte reads are not watched
        subcpu_write16(nullptr, 0x300020, 0x3170);
        std::exit(0);
    }
    ChildRun r = run_self_child("watch", {"QP7_SUBWATCH=80010", "QP7_SUBIRQLOG=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    size_t at = 0;
    // Splits the log at newlines, leaving out a last piece that has no newline.
    for (size_t nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(r.err.substr(at, nl - at));
    int writes = 0, reads = 0;
    for (const std::string &l : lines) {
        // rfind with position 0 can match at the start of the line alone, so this is a prefix
        // test.
        if (l.rfind("[SUBW] frame 3 W 080010 = ", 0) == 0) writes++;
        if (l.rfind("[SUBW] frame 3 R 080010 = ", 0) == 0) reads++;
    }
    EXPECT_EQ(writes, 400);
    EXPECT_EQ(reads, 400);
    EXPECT_NE(r.err.find("[SUBW] frame 3 W 080010 = 0002 pc 001234\n"), std::string::npos);
    // 0x0194 is 404, the last value written, so writes past the log limit still reached memory.
    EXPECT_NE(r.err.find("[SUBW] frame 3 R 080010 = 0194 pc 001234\n"), std::string::npos);
    EXPECT_NE(r.err.find("[SUBIRQ] 3170 frame 3 line 77\n"), std::string::npos);
}

}  // namespace
