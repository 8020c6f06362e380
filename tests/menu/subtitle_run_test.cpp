// A whole headless run: a program writes captions into the text layer, and
// with QP7_SUBLOG set each caption the subtitle file does not know is
// written once; the one it knows never is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "gamedata/game_desc.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

namespace {

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

TEST(SubtitleRun, ResetRunDumpsEachNewCaptionOnce) {
    std::string dir = test_scratch_dir("sub_run");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("captions", ".bin"));
    ASSERT_FALSE(opt.boot.empty());
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    // The plain caption's fingerprint (tests/menu/subtitle_keys.py) is known.
    ASSERT_TRUE(write_file(dir + "/" + game_desc.subtitle_file, std::string("# test\n2648C38E Plain caption\n")));
    ASSERT_EQ(mkdir((dir + "/pgm").c_str(), 0755), 0);

    // About 67 frames.
    ProcessResult r = run_process(QP7_BIN, {"reset", "190000000"}, dir, {"QP7_SUBLOG=pgm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[SUB] 1 subtitles from " + std::string(game_desc.subtitle_file) + "\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(count_of(r.err, "[SUB] new "), 2u) << r.err;
    size_t flipped = r.err.find("[SUB] new 988420F0 frame ");
    size_t ell = r.err.find("[SUB] new A070272D frame ");
    ASSERT_NE(flipped, std::string::npos) << r.err;
    ASSERT_NE(ell, std::string::npos) << r.err;
    EXPECT_LT(flipped, ell);
    EXPECT_NE(r.err.find(" rows 5-6 cols 10-12\n", flipped), std::string::npos);
    EXPECT_NE(r.err.find(" rows 20-22 cols 5-7\n", ell), std::string::npos);
    EXPECT_EQ(read_file(dir + "/pgm/988420F0.pgm").substr(0, 13), "P5\n48 32\n255\n");
    EXPECT_EQ(read_file(dir + "/pgm/A070272D.pgm").substr(0, 13), "P5\n48 48\n255\n");
    EXPECT_EQ(read_file(dir + "/pgm/2648C38E.pgm"), "");
}

}  // namespace
