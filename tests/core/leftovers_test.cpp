// Temporary files that runs killed in the middle of a save left beside the
// settings file and the backup RAM: removed at the next start when their
// process is gone; a live process's files and every other name stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/nv_backup.h"
#include "base/settings.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

// The id of a process that has ended (made and reaped here).
pid_t ended_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A process that runs until the test ends it.
struct LiveChild {
    pid_t pid = fork();
    LiveChild() {
        if (pid == 0) {
            for (;;) pause();
        }
    }
    ~LiveChild() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

bool there(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string tmp_name(const std::string &base, long pid, const char *n) {
    return base + ".tmp-" + std::to_string(pid) + "-" + n;
}

TEST(Leftovers, SettingsStartRemovesOnlyEndedRunsTemporaryFiles) {
    std::string d = test_scratch_dir("leftovers");
    LiveChild live;
    ASSERT_GT(live.pid, 0);
    pid_t gone = ended_pid();
    std::string cfg = d + "/qfish.cfg";
    write_file(cfg, "volume = 80\n");
    write_file(d + "/bystander", "keep me");

    const std::string removed[] = {tmp_name("qfish.cfg", gone, "0"), tmp_name("qfish.cfg", gone, "4294967295")};
    for (const std::string &name : removed) write_file(d + "/" + name, "half a file");
    const std::string kept_files[] = {
        tmp_name("qfish.cfg", live.pid, "3"),       // a live process's save in progress
        tmp_name("qfish.cfg", getpid(), "1"),       // this process's own
        tmp_name("other.cfg", gone, "0"),           // another file's
        tmp_name("xqfish.cfg", gone, "0"),
        tmp_name("qfish.cfg", gone, "1.bak"),       // more after the number
        tmp_name("qfish.cfg", gone, ""),
        tmp_name("qfish.cfg", gone, "01"),          // not as this program writes it
        tmp_name("qfish.cfg", gone, "4294967296"),  // past the counter
        "qfish.cfg.tmp-0" + std::to_string(gone) + "-1",
        "qfish.cfg.tmp-" + std::to_string(gone),
        "qfish.cfg.tmp-0-1",                        // no process id
        "qfish.cfg.tmp--1-1",
        "qfish.cfg.tmp-x-1",
        "qfish.cfg.tmp",
        "qfish.cfg.tmp-" + std::to_string(gone) + "-1-2",
    };
    for (const std::string &name : kept_files) write_file(d + "/" + name, "not ours to remove");
    // Of the right form but no regular file: a link (neither it nor what it
    // points at is touched) and a folder.
    std::string link = tmp_name("qfish.cfg", gone, "5");
    ASSERT_EQ(symlink("bystander", (d + "/" + link).c_str()), 0);
    std::string folder = tmp_name("qfish.cfg", gone, "6");
    ASSERT_EQ(mkdir((d + "/" + folder).c_str(), 0755), 0);

    testing::internal::CaptureStderr();
    cfg_load(cfg.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[SET] removed 2 temporary files left beside " + cfg + " by runs that ended\n");
    EXPECT_STREQ(cfg_get_str("volume"), "80");
    for (const std::string &name : removed) EXPECT_FALSE(there(d + "/" + name)) << name;
    for (const std::string &name : kept_files) EXPECT_EQ(read_file(d + "/" + name), "not ours to remove") << name;
    EXPECT_TRUE(there(d + "/" + link));
    EXPECT_TRUE(there(d + "/" + folder));
    EXPECT_EQ(read_file(d + "/bystander"), "keep me");

    // Nothing left to remove: no line.
    testing::internal::CaptureStderr();
    cfg_load(cfg.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A settings name that is a link: the file is saved behind it, and so
    // its temporary files lie there.
    write_file(d + "/sub/real.cfg", "volume = 70\n");
    ASSERT_EQ(symlink("sub/real.cfg", (d + "/linked.cfg").c_str()), 0);
    write_file(d + "/sub/" + tmp_name("real.cfg", gone, "2"), "half");
    testing::internal::CaptureStderr();
    cfg_load((d + "/linked.cfg").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SET] removed 1 temporary file left beside " + d + "/linked.cfg by runs that ended\n");
    EXPECT_FALSE(there(d + "/sub/" + tmp_name("real.cfg", gone, "2")));
    cfg_load(nullptr);
}

TEST(Leftovers, BackupRamStartRemovesEndedRunsTemporaryFiles) {
    if (!board_vram_ptr(0x06000000)) GTEST_SKIP() << "needs the board's backup RAM";
    if (test_child_mode()) {
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(false);
        exit(0);
    }
    std::string d = test_scratch_dir("leftovers");
    LiveChild live;
    ASSERT_GT(live.pid, 0);
    pid_t gone = ended_pid();
    std::string dead_file = tmp_name("b.nv", gone, "7");
    std::string live_file = tmp_name("b.nv", live.pid, "7");
    write_file(d + "/" + dead_file, "half");
    write_file(d + "/" + live_file, "saving");
    ChildRun r = run_self_child("load", {"QP7_BACKUP=b.nv", "QP7_TEST_DIR=" + d});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "[NV] removed 1 temporary file left beside b.nv by runs that ended\n"
                     "[NV] no b.nv yet: the backup RAM starts blank (the game sets its defaults)\n");
    EXPECT_FALSE(there(d + "/" + dead_file));
    EXPECT_TRUE(there(d + "/" + live_file));
}

}  // namespace
