// Program loaders and the I/O-board ROM conversion.
#include <gtest/gtest.h>

#include <functional>

#include "gamedata/game_desc.h"
#include "gamedata/game_programs.h"
#include "gamedata/rom_loaders.h"
#include "gamedata_test_util.h"
#include "support/romset_maker.h"

using namespace gdt;

namespace {

// Each byte comes from one step of a linear congruential generator modulo 2^32. Bits 16 to 23 are
// kept because the low bits of such a generator repeat after short periods. The same seed gives
// the same bytes, so a failing run can be repeated.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    return b;
}

// gtest allows one stderr capture at a time, so f must not call this function itself.
std::string capture_err(const std::function<void()> &f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(MainProgram, InterleavesEvenAndOddFilesIntoTheFullImage) {
    TempDir dir;
    RomsetOptions opt;
    opt.boot = pattern(0x400000, 7);
    ASSERT_TRUE(romset_write(dir.path(), opt));
    Bytes ic2 = read_bytes(dir / "qf1vera.ic2");
    Bytes ic1 = read_bytes(dir / "qf1vera.ic1");
    // The 0xEE fill makes bytes the loader left alone show up in the full comparison at the end.
    Bytes dest(0x400000, 0xEE);
    EXPECT_TRUE(rom_load_main_program(dir.path().c_str(), dest.data()));
    // Image byte 2i is byte i of ic2, and image byte 2i + 1 is byte i of ic1. The last address,
    // 0x3FFFFF, is 2 * 0x1FFFFF + 1 and so comes from the end of ic1.
    EXPECT_EQ(dest[0], ic2[0]);
    EXPECT_EQ(dest[1], ic1[0]);
    EXPECT_EQ(dest[0x3FFFFF], ic1[0x1FFFFF]);
    EXPECT_EQ(dest, opt.boot);
}

TEST(MainProgram, ReadsOddFileFirstAndReportsShortOrMissingFiles) {
    TempDir dir;
    Bytes dest(0x400000);
    const std::string d = dir.path();
    // Neither file: only the odd file is tried.
    std::string err = capture_err([&] { EXPECT_FALSE(game_load_main_program(d.c_str(), dest.data())); });
    EXPECT_EQ(err, "[ROM] cannot read " + d + "/qf1vera.ic1: No such file or directory\n");
    // Short odd file.
    write_file(dir / "qf1vera.ic1", Bytes(100));
    err = capture_err([&] { EXPECT_FALSE(game_load_main_program(d.c_str(), dest.data())); });
    // 2097152 is 0x200000, one of the two halves of the 0x400000-byte image.
    EXPECT_EQ(err, "[ROM] " + d + "/qf1vera.ic1: 100 of 2097152 bytes\n");
    // A longer odd file passes; the even file is then required.
    write_file(dir / "qf1vera.ic1", Bytes(GAME_PROGRAM_HALF + 1, 0x11));
    err = capture_err([&] { EXPECT_FALSE(game_load_main_program(d.c_str(), dest.data())); });
    EXPECT_EQ(err, "[ROM] cannot read " + d + "/qf1vera.ic2: No such file or directory\n");
    write_file(dir / "qf1vera.ic2", Bytes(GAME_PROGRAM_HALF, 0x22));
    err = capture_err([&] { EXPECT_TRUE(game_load_main_program(d.c_str(), dest.data())); });
    EXPECT_EQ(err, "");
    // The two fills tell the files apart: address 0 is even and holds ic2's 0x22, the last address
    // is odd and holds ic1's 0x11. The surplus byte of ic1 has no place in the image.
    EXPECT_EQ(dest[0], 0x22);
    EXPECT_EQ(dest[0x3FFFFF], 0x11);
}

TEST(SubProgram, SwapsEveryWordAndRefusesSmallDestinations) {
    TempDir dir;
    RomsetOptions opt;
    opt.sub = pattern(1001, 3);  // odd length: padded with zero by the writer
    ASSERT_TRUE(romset_write(dir.path(), opt));
    // The loader is told about eight bytes more than the program has, so it must stop at the
    // program size by itself, not at the end of the destination.
    Bytes dest(GAME_SUB_PROGRAM_SIZE + 8, 0xEE);
    EXPECT_TRUE(rom_load_sub_program(dir.path().c_str(), dest.data(), (uint32_t)dest.size()));
    EXPECT_TRUE(std::equal(opt.sub.begin(), opt.sub.end(), dest.begin()));
    // 1001 bytes end in the middle of word 500 (bytes 1000 and 1001), so its second half must
    // arrive as the padding zero.
    EXPECT_EQ(dest[1001], 0);
    EXPECT_EQ(dest[GAME_SUB_PROGRAM_SIZE], 0xEE);  // nothing past the program

    // 524,287 bytes fail before the file is opened (no log line even when missing).
    TempDir empty;
    std::string err = capture_err(
        [&] { EXPECT_FALSE(game_load_sub_program(empty.path().c_str(), dest.data(), GAME_SUB_PROGRAM_SIZE - 1)); });
    EXPECT_EQ(err, "");
    err = capture_err(
        [&] { EXPECT_FALSE(game_load_sub_program(empty.path().c_str(), dest.data(), GAME_SUB_PROGRAM_SIZE)); });
    EXPECT_EQ(err, "[ROM] cannot read " + empty.path() + "/qf1vera.ic3: No such file or directory\n");
}

TEST(IoProgram, ConvertsTheAsca3RevisionAtEveryLoadAndCopiesTheWindow) {
    const std::string line =
        "[ROM] asc3_io-c1.ic14 is the ASCA-3 revision (asc3_io-c.ic14): answering as the FCA-1 board Quillfin "
        "needs\n";
    struct Case {
        bool asca3;
        std::string expect_err;
    } cases[] = {{false, ""}, {true, line}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asca3);
        TempDir dir;
        RomsetOptions opt;
        opt.real_crc = true;
        opt.io_asca3 = c.asca3;
        opt.io = pattern(0x1000, 9);
        Bytes fca;
        {
            // The reference is built without the ASCA-3 flag in both cases, since both must end in
            // the same FCA-1 image.
            RomsetOptions plain = opt;
            plain.io_asca3 = false;
            ASSERT_TRUE(romset_file_bytes(3, plain, &fca));
        }
        ASSERT_TRUE(romset_write(dir.path(), opt));
        Bytes dest(GAME_IO_ROM_SIZE, 0xEE);
        // The second pass expects the same log line again: the conversion is applied to the loaded
        // bytes, and the file on disk stays the old revision.
        for (int start = 0; start < 2; start++) {
            std::string err = capture_err(
                [&] { EXPECT_TRUE(rom_load_io_program(dir.path().c_str(), dest.data(), (uint32_t)dest.size())); });
            EXPECT_EQ(err, c.expect_err);
            EXPECT_EQ(dest, fca);
            EXPECT_EQ(crc_of(dest), game_desc.rom_table[3].crc32);
        }
        // A 16 KiB window gets the first 16 KiB only.
        Bytes window(0x4000 + 4, 0xEE);
        capture_err([&] { EXPECT_TRUE(rom_load_io_program(dir.path().c_str(), window.data(), 0x4000)); });
        EXPECT_TRUE(std::equal(fca.begin(), fca.begin() + 0x4000, window.begin()));
        EXPECT_EQ(window[0x4000], 0xEE);
        // dest holds exactly GAME_IO_ROM_SIZE bytes, so a larger size has to be refused before
        // anything is copied past its end.
        EXPECT_FALSE(rom_load_io_program(dir.path().c_str(), dest.data(), GAME_IO_ROM_SIZE + 1));
    }
}

TEST(IoRomConversion, ReplacesOnlyAnExactAsca3TextInALargeEnoughImage) {
    RomsetOptions opt;
    opt.real_crc = true;
    opt.io_asca3 = true;
    Bytes asca;
    ASSERT_TRUE(romset_file_bytes(3, opt, &asca));
    const RomEntry &row = game_desc.rom_table[3];
    // The input must really be the variant dump, or the checks below would prove nothing.
    ASSERT_EQ(crc_of(asca), row.variant_crc32);
    EXPECT_EQ(row.convert, game_convert_io_rom);

    Bytes converted = asca;
    game_convert_io_rom(converted.data(), (uint32_t)converted.size());
    EXPECT_EQ(crc_of(converted), row.crc32);
    // The text has 58 characters and fills 4226 to 4283. The zeros at 4284 and 4285 complete a
    // block of 60 bytes.
    EXPECT_EQ(std::string((const char *)&converted[4226]), "orbex ltd.;FCA-1;Ver1.00;JPN,Multipurpose + Rotary Encoder");
    EXPECT_EQ(converted[4284], 0);
    EXPECT_EQ(converted[4285], 0);

    // Converting again, a too-short image and a text differing in its last
    // (zero) byte change nothing.
    Bytes again = converted;
    game_convert_io_rom(again.data(), (uint32_t)again.size());
    EXPECT_EQ(again, converted);
    // 4285 bytes end just before index 4285, so the block lacks its last byte and the image must
    // be left alone.
    Bytes shortimg(asca.begin(), asca.begin() + 4285);
    Bytes keep = shortimg;
    game_convert_io_rom(shortimg.data(), (uint32_t)shortimg.size());
    EXPECT_EQ(shortimg, keep);
    Bytes odd = asca;
    odd[4285] = 'x';
    keep = odd;
    game_convert_io_rom(odd.data(), (uint32_t)odd.size());
    EXPECT_EQ(odd, keep);
}
