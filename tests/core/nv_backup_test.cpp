// Backup RAM file: load rules, saving only when changed, the 300-frame
// schedule, failures, and whole files under SIGKILL. Each case runs in a
// fresh child process (the path is chosen once per run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_state.h"
#include "core/frame_driver.h"
#include "core/nv_backup.h"
#include "support/self_child.h"

namespace {

constexpr size_t kSize = 0x10000;

uint8_t *backup_ram() { return board_vram_ptr(0x06000000); }

// A fresh folder under /tmp, removed with everything in it when the test
// program ends.
std::vector<std::string> made_dirs;
struct DirSweeper {
    ~DirSweeper() {
        for (const std::string &d : made_dirs) std::filesystem::remove_all(d);
    }
};

std::string temp_dir() {
    static DirSweeper sweeper;
    char tmpl[] = "/tmp/qp7_nv_XXXXXX";
    const char *d = mkdtemp(tmpl);
    if (!d) return "/tmp";
    made_dirs.push_back(d);
    return d;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Data of version k: its number in the first four bytes, a pattern after.
std::string version_data(uint32_t k) {
    std::string d(kSize, '\0');
    d[0] = (char)(k >> 24); d[1] = (char)(k >> 16); d[2] = (char)(k >> 8); d[3] = (char)k;
    for (size_t i = 4; i < kSize; i++) d[i] = (char)(k * 31 + i * 13 + (i >> 9));
    return d;
}

// A backup file: magic, data, big-endian byte sum; `tail` bytes cut or added.
std::string backup_file(const std::string &data, const char *magic = "QP7BKUP1") {
    uint32_t sum = 0;
    for (unsigned char c : data) sum += c;
    std::string f(magic, 8);
    f += data;
    f += (char)(sum >> 24); f += (char)(sum >> 16); f += (char)(sum >> 8); f += (char)sum;
    return f;
}

void spit(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Checks a whole, good file; gives its version number (or -1).
long file_version(const std::string &path) {
    std::string f = slurp(path);
    if (f.size() != kSize + 12 || f.compare(0, 8, "QP7BKUP1") != 0) return -1;
    std::string data = f.substr(8, kSize);
    if (backup_file(data) != f) return -1;
    uint32_t k = (uint32_t)(uint8_t)data[0] << 24 | (uint32_t)(uint8_t)data[1] << 16 |
                 (uint32_t)(uint8_t)data[2] << 8 | (uint8_t)data[3];
    return data == version_data(k) ? (long)k : -1;
}

void fill_ram(uint32_t k) {
    std::string d = version_data(k);
    memcpy(backup_ram(), d.data(), kSize);
}

struct LoadRow {
    const char *name;
    const char *file;      // file name written in the folder, or null
    std::string content;   // its bytes
    std::vector<std::string> env;
    bool window;
    const char *want_err;  // with "%D" for the folder
    bool loads;            // the RAM holds version 7 afterwards
    const char *saved_to;  // the file a changed RAM is saved to, or null
};

std::string good = backup_file(version_data(7));

std::vector<LoadRow> load_rows() {
    std::string cut_sum = good;
    cut_sum.back() ^= 1;
    return {
        {"good file", "b.nv", good, {"QP7_BACKUP=b.nv"}, false,
         "[NV] backup RAM loaded from b.nv\n", true, "b.nv"},
        {"bytes after the checksum", "b.nv", good + "extra", {"QP7_BACKUP=b.nv"}, false,
         "[NV] backup RAM loaded from b.nv\n", true, "b.nv"},
        {"last byte wrong", "b.nv", cut_sum, {"QP7_BACKUP=b.nv"}, false,
         "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false, "b.nv"},
        {"foreign magic", "b.nv", backup_file(version_data(7), "QP7BKUP2"), {"QP7_BACKUP=b.nv"},
         false, "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false,
         "b.nv"},
        {"ends inside the data", "b.nv", good.substr(0, 30000), {"QP7_BACKUP=b.nv"}, false,
         "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false, "b.nv"},
        {"no checksum", "b.nv", good.substr(0, kSize + 8), {"QP7_BACKUP=b.nv"}, false,
         "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false, "b.nv"},
        {"no file", nullptr, "", {"QP7_BACKUP=b.nv"}, false,
         "[NV] no b.nv yet: the backup RAM starts blank (the game sets its defaults)\n", false,
         "b.nv"},
        {"headless without a path", "qfish_backup.nv", good, {}, false, "", false, nullptr},
        {"headless, empty path", "qfish_backup.nv", good, {"QP7_BACKUP="}, false, "", false,
         nullptr},
        {"window: default name", "qfish_backup.nv", good, {}, true,
         "[NV] backup RAM loaded from qfish_backup.nv\n", true, "qfish_backup.nv"},
        {"copy 2 starts from copy 1", "qfish_backup.nv", good, {"QP7_INSTANCE=2"}, true,
         "[NV] no qfish_2_backup.nv yet: starting from qfish_backup.nv\n"
         "[NV] backup RAM loaded from qfish_backup.nv\n",
         true, "qfish_2_backup.nv"},
        {"copy 2 from a damaged copy 1", "qfish_backup.nv", cut_sum, {"QP7_INSTANCE=2"}, true,
         "[NV] no qfish_2_backup.nv yet: starting from qfish_backup.nv\n"
         "[NV] qfish_backup.nv is damaged or not ours: ignored (the backup RAM starts blank)\n",
         false, "qfish_2_backup.nv"},
        {"copy 2, empty path: no fallback", "qfish_backup.nv", good,
         {"QP7_INSTANCE=2", "QP7_BACKUP="}, true,
         "[NV] no qfish_2_backup.nv yet: the backup RAM starts blank (the game sets its defaults)\n",
         false, "qfish_2_backup.nv"},
        {"copy 2, own file", "qfish_2_backup.nv", good, {"QP7_INSTANCE=2"}, true,
         "[NV] backup RAM loaded from qfish_2_backup.nv\n", true, "qfish_2_backup.nv"},
    };
}

TEST(BackupRam, LoadRulesAndTheFirstSave) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    std::vector<LoadRow> rows = load_rows();
    if (const char *mode = test_child_mode()) {
        const LoadRow &row = rows[atoi(mode)];
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(row.window);
        std::string ram((const char *)backup_ram(), kSize);
        child_check(ram == (row.loads ? version_data(7) : std::string(kSize, '\0')), "RAM");
        nv_save();   // unchanged since the load: nothing at all
        fputs("--\n", stderr);
        fill_ram(9);
        nv_save();
        nv_save();   // saved once: unchanged again
        exit(0);
    }
    for (size_t i = 0; i < rows.size(); i++) {
        const LoadRow &row = rows[i];
        std::string dir = temp_dir();
        if (row.file) spit(dir + "/" + row.file, row.content);
        std::vector<std::string> env = row.env;
        env.push_back("QP7_TEST_DIR=" + dir);
        ChildRun r = run_self_child(std::to_string(i).c_str(), env);
        EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
        std::string want = std::string(row.want_err) + "--\n";
        if (row.saved_to) want += std::string("[NV] backup RAM saved to ") + row.saved_to + "\n";
        EXPECT_EQ(r.err, want) << row.name;
        if (row.saved_to) {
            EXPECT_EQ(file_version(dir + "/" + row.saved_to), 9) << row.name;
        }
        if (row.file && (!row.saved_to || strcmp(row.file, row.saved_to) != 0)) {
            EXPECT_EQ(slurp(dir + "/" + row.file), row.content) << row.name << ": source changed";
        }
        if (!row.saved_to) {
            EXPECT_FALSE(exists(dir + "/qfish_backup.nv.tmp")) << row.name;
        }
    }
}

TEST(BackupRam, SavedAtFrames300And600OnlyWhenChanged) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    if (test_child_mode()) {
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(false);
        for (uint32_t f = 1; f <= 950; f++) {
            if (f == 100) fill_ram(1);
            if (f == 450) fill_ram(2);
            board_frame_counter = f;
            host_session_frame(f);
            long v = exists("b.nv") ? file_version("b.nv") : -2;
            long want = f < 300 ? -2 : f < 600 ? 1 : 2;
            child_check(v == want, "frame %u: file version %ld, want %ld", f, v, want);
        }
        exit(0);
    }
    std::string dir = temp_dir();
    ChildRun r = run_self_child("frames", {"QP7_BACKUP=b.nv", "QP7_TEST_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "[NV] no b.nv yet: the backup RAM starts blank (the game sets its defaults)\n"
              "[NV] backup RAM saved to b.nv\n[NV] backup RAM saved to b.nv\n");
}

TEST(BackupRam, SaveFailures) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    if (const char *mode = test_child_mode()) {
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(false);
        for (uint32_t k = 1; k <= 3; k++) {
            fill_ram(k);
            nv_save();
        }
        if (strcmp(mode, "no-save") == 0) {
            cpu_no_save = 1;
            fill_ram(4);
            nv_save();
        }
        exit(0);
    }
    std::string dir = temp_dir();
    spit(dir + "/plain", "x");
    mkdir((dir + "/adir").c_str(), 0755);
    // A temporary name that leads to a full device: the first write fails.
    ASSERT_EQ(symlink("/dev/full", (dir + "/full.nv.tmp").c_str()), 0);
    // A path whose temporary name is one character too long for its buffer,
    // but which the system would still accept.
    std::string long_path;
    for (int i = 0; i < 546; i++) long_path += "./";
    long_path += "b.nv";
    ASSERT_EQ(long_path.size(), 1096u);
    auto blank = [](const std::string &p) {
        return "[NV] no " + p + " yet: the backup RAM starts blank (the game sets its defaults)\n";
    };

    struct Row { const char *mode; std::string path; std::string err; };
    const Row rows[] = {
        {"fail", "plain/b.nv", blank("plain/b.nv") + "[NV] cannot write plain/b.nv.tmp\n"},
        {"fail", long_path, blank(long_path) + "[NV] cannot write " + long_path + ".tmp\n"},
        {"fail", "adir",
         "[NV] adir is damaged or not ours: ignored (the backup RAM starts blank)\n"
         "[NV] cannot replace adir\n[NV] cannot replace adir\n[NV] cannot replace adir\n"},
        {"fail", "full.nv",
         blank("full.nv") + "[NV] writing full.nv.tmp failed\n[NV] backup RAM saved to full.nv\n"
                            "[NV] backup RAM saved to full.nv\n"},
        {"no-save", "c.nv",
         blank("c.nv") + "[NV] backup RAM saved to c.nv\n[NV] backup RAM saved to c.nv\n"
                         "[NV] backup RAM saved to c.nv\n"},
    };
    for (const Row &row : rows) {
        ChildRun r = run_self_child(row.mode, {"QP7_BACKUP=" + row.path, "QP7_TEST_DIR=" + dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, row.err) << row.path.substr(0, 40);
    }
    EXPECT_EQ(file_version(dir + "/c.nv"), 3);          // the fatal stop's change not saved
    EXPECT_EQ(file_version(dir + "/full.nv"), 3);       // retried after the failed write
    EXPECT_FALSE(exists(dir + "/" + long_path));
    EXPECT_FALSE(exists(dir + "/b.nv.t"));              // never a cut temporary name
    EXPECT_FALSE(exists(dir + "/b.nv.tm"));
    EXPECT_EQ(file_version(dir + "/adir.tmp"), 3);      // left for the next try
}

TEST(BackupRam, KilledWhileSavingLeavesAWholeFile) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    if (test_child_mode()) {
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(false);
        uint32_t k = (uint32_t)backup_ram()[0] << 24 | (uint32_t)backup_ram()[1] << 16 |
                     (uint32_t)backup_ram()[2] << 8 | backup_ram()[3];
        for (uint32_t i = 0; i < 1000000; i++) {
            fill_ram(++k);
            nv_save();
        }
        exit(0);
    }
    std::string dir = temp_dir();
    std::string path = dir + "/b.nv";
    spit(path, backup_file(version_data(1)));
    std::mt19937 rng(12345);
    long last = 1;
    for (int round = 0; round < 25; round++) {
        int pid = spawn_self_child("saver", {"QP7_BACKUP=b.nv", "QP7_TEST_DIR=" + dir},
                                   "/dev/null");
        ASSERT_GT(pid, 0);
        // Let the child get into its saving loop, then kill it at a random moment.
        for (int wait = 0; wait < 20000 && file_version(path) == last; wait++) usleep(500);
        usleep(rng() % 3000);
        kill(pid, SIGKILL);
        EXPECT_EQ(wait_self_child(pid), 128 + SIGKILL);
        long v = file_version(path);
        ASSERT_GE(v, last) << "round " << round << ": not a whole old or new file";
        last = v;
    }
    EXPECT_GT(last, 25);
}

}  // namespace
