// A kit program driven by the raster timer's vblank interrupts: the count
// it keeps in RAM against the board's frame counter and board time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/cpu_state.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"

namespace {

// Vblank starts from power-on up to a cycle count: start k lies at
// ceil(k x 2,826,920.25) cycles.
uint32_t frames_by(uint64_t cycles) {
    uint32_t k = 0;
    while (((uint64_t)(k + 1) * 565384050ull + 199) / 200 <= cycles) k++;
    return k;
}

// The frames figure of the statistics line, or -1 when there is none.
long stats_frames(const std::string &err) {
    for (size_t at = err.find("[QP7] "); at != std::string::npos; at = err.find("[QP7] ", at + 1)) {
        unsigned long long insns;
        unsigned frames;
        if (sscanf(err.c_str() + at, "[QP7] %llu instructions, %u frames,", &insns, &frames) == 2)
            return frames;
    }
    return -1;
}

TEST(VblankKit, CountInRamAgreesWithTheFrameCounter) {
    KitOptions opt;
    opt.params = {5};
    opt.after = [] { kit_user()[0] = board_frame_counter; };
    KitRun r = kit_run("vblank", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.st.returned, 1) << r.err;
    EXPECT_EQ(r.st.mailbox[0], 0u);
    EXPECT_EQ(r.st.mailbox[2], 5u);
    EXPECT_EQ(r.st.user[0], 5u);
    EXPECT_EQ(r.st.interrupts, 5u);
    EXPECT_EQ(r.st.mailbox[3], 961u);   // the handler runs on line 480
    EXPECT_EQ(r.st.mailbox[4], 0u);
    EXPECT_EQ(frames_by(r.st.cycles), 5u);
}

// A run to its limit of 28.3 million instructions: the frames counted by
// the program follow board time, and the statistics line agrees.
TEST(VblankKit, SpinToTheLimitCountsFramesByBoardTime) {
    KitOptions opt;
    opt.params = {0};
    opt.limit = 28300000;
    KitRun r = kit_run("vblank", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.st.mailbox[2], frames_by(r.st.cycles)) << r.st.cycles << " cycles";
    EXPECT_EQ(r.st.interrupts, r.st.mailbox[2]);
    // The waiting loop costs a cycle an instruction: about 28.3 million cycles,
    // between the 10th vblank start and the 11th.
    EXPECT_GE(r.st.cycles, 28269203u);
    EXPECT_LT(r.st.cycles, 31096123u);
    EXPECT_EQ(r.st.mailbox[2], 10u);
    long stats = stats_frames(r.err);
    if (stats < 0) GTEST_SKIP() << "no statistics line in this build yet";
    EXPECT_EQ(stats, (long)r.st.mailbox[2]) << r.err;
}

}  // namespace

namespace {

struct QpRun {
    int status = -1;
    std::string err;
};

// `qp7 reset LIMIT` in a folder whose extracted/ holds a ROM set around the
// kit program, with QP7_BACKUP naming a file there.
QpRun run_qp7(const std::string &dir, const char *limit) {
    QpRun r;
    std::string errpath = dir + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(98);
        if (!freopen(errpath.c_str(), "w", stderr)) _exit(97);
        setenv("QP7_BACKUP", "b.nv", 1);
        execl(QP7_BIN, QP7_BIN, "reset", limit, (char *)nullptr);
        _exit(96);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::ifstream in(errpath);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// The whole start-up: a headless run given QP7_BACKUP loads the file at
// power-on, counts 10 frames in 28.3 million cycles, and saves the backup
// RAM at its end only when the program changed it.
TEST(VblankKit, HeadlessRunKeepsTheBackupRamFile) {
    char tmpl[] = "/tmp/qp7_vbl_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    RomsetOptions opt;
    std::ifstream in(kit_path("vblank", ".bin"), std::ios::binary);
    opt.boot.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;

    QpRun first = run_qp7(dir, "28300000");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("[NV] no b.nv yet: the backup RAM starts blank (the game sets its "
                             "defaults)\n"),
              std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find(" instructions, 10 frames, 10 interrupts, "), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("[NV] backup RAM saved to b.nv\n"), std::string::npos) << first.err;
    std::ifstream f(dir + "/b.nv", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 65548u);
    EXPECT_EQ(file.substr(0, 12), std::string("QP7BKUP1\0\0\0\x0A", 12));

    QpRun second = run_qp7(dir, "28300000");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("[NV] backup RAM loaded from b.nv\n"), std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("[NV] backup RAM saved"), std::string::npos) << second.err;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
