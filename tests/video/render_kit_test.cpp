// The frame hand-off end to end: the kit program "render" sets the C404,
// palette, text RAM, stencil and fog state through the bus and emits quads
// and immediate polygons every frame; the engine runs it in a forked child
// like a headless run, to its end or to one of the stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/board_bus.h"
#include "core/board_chips.h"
#include "core/vid_timing.h"
#include "support/mips_kit.h"
#include "support/test_files.h"
#include "video/frame_record.h"
#include "video/render.h"

namespace {

size_t count_of(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// Kit parameters: frames, first frame's quads (one more each frame),
// immediate triangles, how the program ends, red gamma blank.
std::vector<uint32_t> kit_params(uint32_t frames, uint32_t quads, uint32_t imms, uint32_t end, uint32_t red_blank) {
    return {frames, quads, imms, end, red_blank};
}

// Checks of the newest record, run in the child after the program returned;
// each failed check sets one bit of user word 0.
void check_latest_record() {
    uint64_t *u = kit_user();
    const FrameRecord *r = render_wait_latest_frame();
    if (!r) {
        u[0] = ~0ull;
        return;
    }
    uint64_t bad = 0;
    // Registers: word w is 0xA5 : w, background words 8-10 of frame 5.
    for (int w = 0; w < 32; w++) {
        const int lo = w == 8 ? 25 : w == 9 ? 15 : w == 10 ? 0x80 : w;
        if (r->c404_regs[2 * w + 1] != lo || (w < 8 || w > 10 ? r->c404_regs[2 * w] != 0xA5 : false)) bad |= 1;
    }
    u[1] = (uint64_t)r->gamma[0][0] | (uint64_t)r->gamma[0][200] << 8 | (uint64_t)r->gamma[1][200] << 16 |
           (uint64_t)r->gamma[2][200] << 24;
    for (int i = 0; i < 32768; i++) {
        const uint32_t want = i % 97 ? 0 : (uint32_t)(i & 0xFF) << 16 | (uint32_t)((i >> 7) & 0xFF) << 8 | 0x5A;
        if (r->palette[i] != want) bad |= 2;
    }
    const uint8_t *text = board_vram_ptr(0x06800000);
    if (memcmp(r->layer_ram, text, sizeof r->layer_ram) != 0 || r->layer_ram[2 * 251 + 1] != (753 & 0xFF) ||
        r->layer_ram[2 * 251] != 753 >> 8)
        bad |= 4;
    int16_t ring[1024];
    uint16_t start = 0;
    memcpy(ring, r->line_scroll, sizeof ring);
    vid_scroll_table(ring, &start);
    if (memcmp(ring, r->line_scroll, sizeof ring) != 0 || start != r->line_scroll_start) bad |= 8;
    if (memcmp(r->stencil, board_chip0c_mem_c(), sizeof r->stencil) != 0 || r->stencil[0] != 0x1234 ||
        r->stencil[0x1F800] != 0x4321 || r->stencil[0x1000] != 0)
        bad |= 16;
    if (memcmp(r->fog_thresholds, board_pcz_table() + 256, 512) != 0 || r->fog_thresholds[0] != 0x40 + 256 * 7 ||
        r->fog_enabled != 1)
        bad |= 32;
    // Frames 0-5 ran; the newest record (vblank 6) holds frame 4's list:
    // 3 + 4 quads, then 2 immediate triangles.
    u[2] = (uint64_t)r->entry_count;
    for (int i = 0; i < r->entry_count; i++) {
        const int want = i < 7 ? 3 : 2;
        if (r->entries[i].type != want || (want == 3 && r->entries[i].quad_words[0] != 0x100 + i)) bad |= 64;
    }
    u[0] = bad;
}

TEST(RenderKit, RecordHoldsTheBoardStateAndTheListOneFrameLate) {
    KitOptions opt;
    opt.params = kit_params(6, 3, 2, 0, 0);
    opt.env = {{"QP7_RLLOG", "1"}};
    opt.after = check_latest_record;
    KitRun r = kit_run("render", opt);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.st.returned) << r.err;
    EXPECT_EQ(r.st.user[0], 0u) << r.err;
    EXPECT_EQ(r.st.user[2], 9u);
    // Red 255 - k, green k / 2, blue k: the low bytes of the words.
    EXPECT_EQ(r.st.user[1], 255u | 55u << 8 | 100u << 16 | 200ull << 24);
    // Frame f's list (3 + f quads, 2 triangles) is in the record of vblank
    // f + 2, whose [RL] line carries the frame count f + 1.
    EXPECT_EQ(r.err.find("[RL]"), r.err.find("[RL] frame 0 entries 0\n[RL] frame 1 entries 5\n[RL] frame 2 entries 6\n"
                                             "[RL] frame 3 entries 7\n[RL] frame 4 entries 8\n[RL] frame 5 entries 9\n"))
        << r.err;
    EXPECT_EQ(count_of(r.err, "[RL]"), 6u) << r.err;

    // Without the switch: no lines.
    opt.env.clear();
    opt.after = nullptr;
    KitRun quiet = kit_run("render", opt);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err.find("[RL]"), std::string::npos) << quiet.err;
}

// Gamma rules: the game's tables, identity when the red table is blank,
// identity with QP7_GAMMA beginning with the digit zero.
TEST(RenderKit, GammaRules) {
    struct Case {
        uint32_t red_blank;
        const char *gamma_env;
        uint64_t want;   // red[0], red[200], green[200], blue[200]
    } cases[] = {
        {0, nullptr, 255u | 55u << 8 | 100u << 16 | 200ull << 24},
        {1, nullptr, 0u | 200u << 8 | 200u << 16 | 200ull << 24},
        {0, "0", 0u | 200u << 8 | 200u << 16 | 200ull << 24},
        {0, "0.5", 0u | 200u << 8 | 200u << 16 | 200ull << 24},
        {0, "1", 255u | 55u << 8 | 100u << 16 | 200ull << 24},
        // Picture settings on top: c404 0 makes the game's table the identity.
        {0, "pic", 0u | 200u << 8 | 200u << 16 | 200ull << 24},
    };
    for (const Case &c : cases) {
        KitOptions opt;
        opt.params = kit_params(3, 1, 0, 0, c.red_blank);
        if (c.gamma_env && strcmp(c.gamma_env, "pic") == 0)
            opt.env = {{"QP7_PIC", "0,100,100"}};
        else if (c.gamma_env)
            opt.env = {{"QP7_GAMMA", c.gamma_env}};
        opt.after = [] {
            const FrameRecord *r = render_wait_latest_frame();
            kit_user()[1] = r ? (uint64_t)r->gamma[0][0] | (uint64_t)r->gamma[0][200] << 8 |
                                    (uint64_t)r->gamma[1][200] << 16 | (uint64_t)r->gamma[2][200] << 24
                              : ~0ull;
        };
        KitRun r = kit_run("render", opt);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.st.user[1], c.want) << "red blank " << c.red_blank << " env " << (c.gamma_env ? c.gamma_env : "-");
    }
}

TEST(RenderKit, C404WindowDump) {
    // Not a scratch folder of the test kit: the forked child's exit would
    // sweep it away.
    char tmpl[] = "/tmp/qp7_render_c404ram_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    KitOptions opt;
    opt.params = kit_params(5, 1, 0, 0, 0);
    opt.env = {{"QP7_C404RAM", "3"}};
    KitRun r = kit_run("render", opt);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "[C404]"), 1u) << r.err;
    EXPECT_NE(r.err.find("[C404] frame 3 -> work/c404ram.bin\n"), std::string::npos) << r.err;
    std::vector<uint8_t> bin = read_bytes(dir + "/work/c404ram.bin");
    ASSERT_EQ(bin.size(), 2048u);
    // The third submission sees frame 2's background (red 10) and the raw
    // gamma words (0x77, 255 - k).
    EXPECT_EQ(bin[17], 10);
    EXPECT_EQ(bin[16], 0);
    EXPECT_EQ(bin[0x200], 0x77);
    EXPECT_EQ(bin[0x201], 255);
    EXPECT_EQ(bin[0x203], 254);
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// The three ends of a run while the worker is busy with heavy frames (two
// thousand quads and more each, smoothing on): exit status, and the whole
// statistics after the last build.
TEST(RenderKit, ExitsStopTheWorkerAndPrintTheStatistics) {
    struct Case {
        const char *name;
        uint32_t end;
        uint64_t limit;
        int status;
        const char *line;
    } cases[] = {
        {"limit", 0, 12000000, 0, nullptr},
        {"trap", 1, 2000000000, 3, "[TRAP] f"},
        {"fatal", 2, 2000000000, 4, "[QP7] shadow stack overflow -- stopping"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KitOptions opt;
        opt.limit = c.limit;
        opt.params = kit_params(c.end == 0 ? 0 : 4, 2000, 300, c.end, 0);
        opt.env = {{"QP7_SMOOTH", "1"}, {"QP7_RLLOG", "1"}, {"QP7_STOP_ON_TRAP", "1"}};
        KitRun r = kit_run("render", opt);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.line) {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        }
        const size_t frames = count_of(r.err, "[RL] frame");
        EXPECT_GE(frames, 4u);
        const std::string three_d = "[3D] " + std::to_string(frames) + " frames: ";
        EXPECT_NE(r.err.find(three_d), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[QP7] "), std::string::npos);
        EXPECT_LT(r.err.find(three_d), r.err.rfind(" instructions, ")) << r.err;
    }
}

}  // namespace
