// Two players on one computer, for real: the linked build in a window (SDL's
// offscreen video, dummy audio) with QP7_LOCAL2P=1 hosts on UDP port 27750
// and at frame 60 starts a copy of itself. The copy takes the instance suffix
// "_2" (its own settings and backup files), joins through 127.0.0.1 and plays
// a session with the first; both run a kit program that exchanges numbered
// link frames and keeps running like a game. The copy is found through a
// marker variable it inherits, and both are ended by their process ids.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata/game_desc.h"
#include "net_test_util.h"
#include "support/mips_kit.h"
#include "support/private_net.h"
#include "support/romset_maker.h"
#include "support/test_files.h"
#include "support/wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

// The NUL-separated entries of a /proc file.
std::vector<std::string> proc_entries(const std::string &path) {
    std::string raw = read_file(path);
    std::vector<std::string> out;
    size_t at = 0;
    while (at < raw.size()) {
        size_t end = raw.find('\0', at);
        if (end == std::string::npos) end = raw.size();
        out.push_back(raw.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool has_entry(const std::vector<std::string> &v, const std::string &e) {
    for (const std::string &x : v)
        if (x == e) return true;
    return false;
}

bool has_name(const std::vector<std::string> &env, const std::string &name) {
    for (const std::string &x : env)
        if (x.compare(0, name.size() + 1, name + "=") == 0) return true;
    return false;
}

// The state letter and parent of a process from /proc/PID/stat; 0 when gone.
char proc_state(int pid, int *ppid = nullptr) {
    std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = s.rfind(')');
    if (close == std::string::npos || close + 4 > s.size()) return 0;
    if (ppid) *ppid = atoi(s.c_str() + close + 4);
    return s[close + 2];
}

bool gone(int pid) {
    char st = proc_state(pid);
    return st == 0 || st == 'Z' || st == 'X';
}

// Processes of this user, other than `except`, whose environment holds the
// marker (and `also`, when given: the started copy's environment differs from
// the first's, unlike the short-lived forks in between).
std::vector<int> marked_processes(const std::string &marker, int except, const char *also = nullptr) {
    std::vector<int> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0 || pid == except) continue;
        struct stat st;
        std::string base = std::string("/proc/") + e->d_name;
        if (stat(base.c_str(), &st) != 0 || st.st_uid != getuid()) continue;
        std::vector<std::string> env = proc_entries(base + "/environ");
        if (has_entry(env, marker) && (!also || has_entry(env, also)) && !gone((int)pid)) out.push_back((int)pid);
    }
    closedir(d);
    return out;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Backup RAM word i of a saved backup file (the words follow an 8-byte header).
uint32_t backup_word(const std::string &path, int i) {
    std::vector<uint8_t> b = read_bytes(path);
    size_t at = 8 + 4 * (size_t)i;
    if (b.size() < at + 4) return 0xFFFFFFFF;
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

// Whatever happens in the test, no copy outlives it.
struct Copies {
    std::string marker;
    int first = -1, second = -1;
    bool first_reaped = false;
    ~Copies() {
        if (second > 0 && !gone(second)) kill(second, SIGKILL);
        for (int pid : marked_processes(marker, first)) kill(pid, SIGKILL);
        if (first > 0 && !first_reaped) {
            kill(first, SIGKILL);
            waitpid(first, nullptr, 0);
        }
    }
};

}  // namespace

TEST(Port27750SecondCopyRun, HostsStartsTheCopyAndBothPlayASession) {
    if (run_in_private_net()) return;
    std::string root = test_scratch_dir("secondcopyrun");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("link_peer_stays", ".bin"));
    ASSERT_FALSE(opt.boot.empty());
    std::string error;
    ASSERT_TRUE(romset_write(root + "/extracted", opt, &error)) << error;
    // The first copy's settings: the copy's own file is made from them,
    // without the gun.
    const std::string name = game_desc.short_name;
    ASSERT_TRUE(write_file(root + "/" + name + ".cfg", "net_name = Ann\ngun_device = stale\n"));

    const std::string marker = "QP7_TEST_SECOND_COPY=" + root;
    Copies c;
    c.marker = marker;
    c.first = start_linked_copy(root, "err",
                                {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=1",
                                 "QP7_OUT_PORT=0", "QP7_LOCAL2P=1", "QP7_LINKLOG=2", marker});
    ASSERT_GT(c.first, 0);

    // Until both copies have sent and received all 40 frames (about 6 s on
    // a quiet machine; a sanitizer build or a busy machine is many times
    // slower).
    const std::string both_done = "link frames out 40 (+";
    std::string err;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(300);
    while (Clock::now() < until) {
        usleep(50000);
        if (c.second < 0) {
            std::vector<int> found = marked_processes(marker, c.first, "QP7_INSTANCE=2");
            if (found.size() == 1) c.second = found[0];
        }
        err = read_file(root + "/err");
        if (c.second > 0 && count(err, both_done) >= 4) break;
        if (err.find("[QP7] Could not ") != std::string::npos) break;  // no host, or no copy
        int ws;
        if (waitpid(c.first, &ws, WNOHANG) == c.first) {
            c.first_reaped = true;
            break;
        }
    }
    ASSERT_FALSE(c.first_reaped) << "the first copy ended by itself\n" << err;
    ASSERT_GT(c.second, 0) << "no second copy with the marker\n" << err;

    // The copy: the program in a window, not the first one's child, with the
    // instance, the side and the way to its host in its environment.
    int parent = 0;
    EXPECT_NE(proc_state(c.second, &parent), 0);
    EXPECT_NE(parent, c.first);
    std::vector<std::string> args = proc_entries("/proc/" + std::to_string(c.second) + "/cmdline");
    EXPECT_EQ(args, (std::vector<std::string>{QP7_LINKED_BIN, "--window"}));
    std::vector<std::string> env = proc_entries("/proc/" + std::to_string(c.second) + "/environ");
    for (const char *e : {"QP7_INSTANCE=2", "QP7_NET_AUTOSTART=2", "QP7_NET_NAME=Ann 2",
                          "QP7_NET_SERVER=127.0.0.1:27750", "QP7_OUT_PORT=0", "SDL_VIDEODRIVER=offscreen"})
        EXPECT_TRUE(has_entry(env, e)) << e;
    EXPECT_TRUE(has_name(env, "QP7_2P"));
    for (const char *n : {"QP7_LOCAL2P", "QP7_NET_HOST", "QP7_NET_DISCOVER", "QP7_GUN_DEVICE"})
        EXPECT_FALSE(has_name(env, n)) << n;

    // Both ended by their process ids, each within a bounded time.
    EXPECT_EQ(kill(c.second, SIGTERM), 0);
    EXPECT_EQ(kill(c.first, SIGTERM), 0);
    int ws = 0;
    const Clock::time_point stop_by = Clock::now() + std::chrono::seconds((int)kTestWaitSeconds);
    while (Clock::now() < stop_by && !(c.first_reaped && gone(c.second))) {
        if (!c.first_reaped && waitpid(c.first, &ws, WNOHANG) == c.first) c.first_reaped = true;
        usleep(20000);
    }
    ASSERT_TRUE(c.first_reaped) << "the first copy did not end on SIGTERM";
    ASSERT_TRUE(gone(c.second)) << "the second copy did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    err = read_file(root + "/err");
    std::string log = drop_lines(err, "[LINKB]");

    // At frame 60 the first copy hosts and starts the copy.
    size_t f60 = log.find("[LINK] f60 len ");
    size_t started = log.find("[QP7] two players on this computer: hosting, second copy started (its gun: ");
    ASSERT_NE(f60, std::string::npos) << log;
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(f60, started) << log;
    EXPECT_TRUE(log.find("[LINK] f120 ") == std::string::npos || log.find("[LINK] f120 ") > started) << log;
    EXPECT_LT(log.find("[NETD] hosting on UDP port 27750"), started) << log;

    // The copy's files carry the suffix; its settings came from the first's.
    for (const std::string &line : std::vector<std::string>{
             "[HOST] " + name + "_2.cfg made from " + name + ".cfg\n",
          "[HOST] two players on this computer: one monitor, right half",
          "[NV] no " + name + "_2_backup.nv yet", "[REC] recording the inputs to " + name + "_2_last.rec\n",
          "[NV] no " + name + "_backup.nv yet", "[REC] recording the inputs to " + name + "_last.rec\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    std::string cfg2 = read_file(root + "/" + name + "_2.cfg");
    EXPECT_NE(cfg2.find("net_name = Ann"), std::string::npos) << cfg2;
    EXPECT_EQ(cfg2.find("gun_device"), std::string::npos) << cfg2;

    // Both in one session, the copy through 127.0.0.1 under its own name.
    // A copy that a busy machine kept silent past the host's slot timeout
    // is dropped in the lobby and joins again, with a line saying so.
    const std::string joined[2] = {"[NET] joined 127.0.0.1 as slot 0 ('Ann') in room 1\n",
                                   "[NET] joined 127.0.0.1:27750 as slot 1 ('Ann 2') in room 1\n"};
    const size_t rejoins = count(log, "[NET] the server dropped us (in the lobby): rejoining\n");
    for (const std::string &line : joined) EXPECT_GE(count(log, line), 1u) << line << "\n" << log;
    EXPECT_EQ(count(log, joined[0]) + count(log, joined[1]), 2 + rejoins) << log;
    for (const char *line : {"[QP7] online: cabinet Left/Red (slot 0 of 2) -- the link is up\n",
                             "[QP7] online: cabinet Right/Blue (slot 1 of 2) -- the link is up\n"})
        EXPECT_EQ(count(log, line), 1u) << line << "\n" << log;
    EXPECT_EQ(count(log, "[NET] GO: session "), 2u) << log;
    EXPECT_EQ(count(log, "[HOST] quit\n"), 2u) << log;

    // Every frame went each way, in order and unchanged (the kit's counts,
    // saved when each copy quit).
    for (const std::string &file : std::vector<std::string>{name + "_backup.nv", name + "_2_backup.nv"}) {
        std::string path = root + "/" + file;
        EXPECT_EQ(backup_word(path, 0), 0x4C4E4B31u) << file;
        EXPECT_EQ(backup_word(path, 1), 40u) << file << ": frames sent\n" << log;
        EXPECT_EQ(backup_word(path, 2), 40u) << file << ": frames received\n" << log;
        EXPECT_EQ(backup_word(path, 3), 0u) << file << ": frames that differed, the first "
                                            << backup_word(path, 4);
    }
}
