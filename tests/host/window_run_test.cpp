// `qp7 --window` runs as a player starts them, as subprocesses on the
// offscreen driver: two copies in one folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

namespace {

const std::vector<std::string> kWindowEnv = {"QP7=" QP7_BIN, "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                             "LP_NUM_THREADS=1", "QP7_INSTANCE", "QP7_GPU=0"};

// Shell text: start "$QP7 ARGS" in the background with its log in LOG and
// wait (bounded) until it records its inputs, i.e. it plays.
std::string start_copy(const std::string &args, const std::string &log, const std::string &pid) {
    return "\"$QP7\" " + args + " 2>" + log + " & " + pid + "=$!\n"
           "i=0; while [ $i -lt 1200 ] && ! grep -q 'recording the inputs' " + log + "; do\n"
           "  sleep 0.1; i=$((i+1))\n"
           "done\n";
}

// A second copy as the same instance finds the first, says so in one line
// naming the folder and --instance, ends with 1 and touches none of the
// first one's files. --instance 2 still runs beside it; a copy killed
// outright leaves no lock behind.
TEST(WindowRun, SecondCopyOfTheSameInstanceStops) {
    std::string dir = running_rom_set("winrun_twice");
    std::string script = start_copy("--window", "first.err", "first") +
                         "timeout -s KILL 120 \"$QP7\" --window 2>second.err; echo $? >second.status\n"
                         "ls >files.txt\n" +
                         start_copy("--window --instance 2", "other.err", "other") +
                         "kill -KILL $other $first; wait $other $first 2>/dev/null\n" +
                         start_copy("--window", "third.err", "third") +
                         "kill -KILL $third; wait $third 2>/dev/null; exit 0\n";
    ProcessResult r = run_process("/bin/sh", {"-c", script}, dir, kWindowEnv);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string first = read_file(dir + "/first.err");
    ASSERT_NE(first.find("[REC] recording the inputs to qfish_last.rec\n"), std::string::npos) << first;
    EXPECT_EQ(read_file(dir + "/second.status"), "1\n") << read_file(dir + "/second.err");
    EXPECT_EQ(read_file(dir + "/second.err"),
              "[QP7] another copy of the game is already running in " + dir +
                  " as this instance: close it, or start this one with --instance 2\n");
    // Nothing of the first copy's was moved or written.
    std::string files = read_file(dir + "/files.txt");
    EXPECT_EQ(files.find("qfish_prev.rec"), std::string::npos) << files;
    EXPECT_NE(files.find("qfish_last.rec"), std::string::npos) << files;
    // The second-copy flow has its own instance.
    std::string other = read_file(dir + "/other.err");
    EXPECT_NE(other.find("[REC] recording the inputs to qfish_2_last.rec\n"), std::string::npos) << other;
    // Killed with SIGKILL, the first copy left no stale lock.
    std::string third = read_file(dir + "/third.err");
    EXPECT_NE(third.find("[REC] recording the inputs to qfish_last.rec\n"), std::string::npos) << third;
}

}  // namespace
