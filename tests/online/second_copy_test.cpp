// The second copy on this computer, started for real: a small program in
// place of the game (through APPIMAGE) records what it was given and then
// waits until the test ends it by its process id. Hosting uses a LAN host on
// a free port, except the busy-port case on 27750.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controls/gun_evdev.h"
#include "online/link.h"
#include "online/link_page.h"
#include "online/net_client.h"
#include "online/net_host.h"
#include "online/second_copy.h"
#include "net_test_util.h"
#include "support/private_net.h"
#include "support/wait_for.h"

extern char **environ;

namespace {

std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool wait_for_file(const std::string &path) {
    return wait_until([&] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && st.st_size > 0;
    });
}

// The script stands in for the game: it writes what it got into the folder
// named by the marker variable it inherits, then waits to be ended.
const char *kScript =
    "#!/bin/sh\n"
    "d=\"$QP7_TEST_COPY_DIR\"\n"
    "cat /proc/$$/environ > \"$d/env.tmp\"\n"
    "echo \"$0 $*\" > \"$d/args\"\n"
    "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$d/fds\"\n"
    "mv \"$d/env.tmp\" \"$d/env\"\n"
    "echo $$ > \"$d/pid.tmp\"; mv \"$d/pid.tmp\" \"$d/pid\"\n"
    "exec sleep 60\n";

class SecondCopy : public ::testing::Test {
protected:
    std::string dir, script;
    std::vector<int> started;
    void SetUp() override {
        char tmpl[] = "/tmp/qp7-copy-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        script = dir + "/qp7-stand-in";
        std::ofstream(script) << kScript;
        chmod(script.c_str(), 0755);
        setenv("APPIMAGE", script.c_str(), 1);
        setenv("QP7_TEST_COPY_DIR", dir.c_str(), 1);
        link_page_set_linked(1);
        link_state()->link_started = 1;
        link_state()->session_slot = -1;
        net_client_reset();
        net_set_name("Élodie Ångöström");
        ASSERT_TRUE(netd_start(test_free_port(), &net_default_game));
    }
    void TearDown() override {
        for (int pid : started) kill(pid, SIGKILL);
        if (netd_is_running()) netd_stop();
        net_client_reset();
        link_page_set_linked(-1);
        link_state()->link_started = 0;
        link_state()->session_slot = -1;
        unsetenv("APPIMAGE");
        unsetenv("QP7_TEST_COPY_DIR");
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    // Starts a copy and waits for its record: its process id.
    int start_and_wait(std::string *log = nullptr) {
        unlink((dir + "/pid").c_str());
        char msg[200];
        testing::internal::CaptureStderr();
        bool ok = link_second_player_hook(msg, sizeof msg);
        std::string err = testing::internal::GetCapturedStderr();
        if (log) *log = err;
        EXPECT_TRUE(ok) << msg;
        if (!ok) return -1;
        std::string text = std::string("Second copy started: it joins this game by itself and the game starts ") +
                           "when both are in. Put a coin in each window (5)." +
                           (gun_selected() < 0 ? " Pick this copy's gun in Controls > Gun device." : "");
        EXPECT_EQ(msg, text);
        EXPECT_EQ(net_client()->autostart, 2);
        if (!wait_for_file(dir + "/pid")) {
            ADD_FAILURE() << "the copy did not start";
            return -1;
        }
        int pid = atoi(read_file(dir + "/pid").c_str());
        started.push_back(pid);
        return pid;
    }
    std::vector<std::string> copy_env() {
        std::string raw = read_file(dir + "/env");
        std::vector<std::string> out;
        size_t at = 0;
        while (at < raw.size()) {
            size_t end = raw.find('\0', at);
            if (end == std::string::npos) end = raw.size();
            out.push_back(raw.substr(at, end - at));
            at = end + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    void end_copy(int pid) {
        kill(pid, SIGTERM);
        EXPECT_TRUE(wait_until([] { return !link_second_copy_running(); }));
    }
};

std::string env_value(const std::vector<std::string> &env, const std::string &name) {
    for (const std::string &e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
    return "(unset)";
}

TEST_F(SecondCopy, EnvironmentArgumentsAndDetachment) {
    // Variables the copy must not inherit, and a descriptor it must not hold.
    setenv("QP7_NET_DISCOVER", "1", 1);
    setenv("QP7_NET_HOST", "1", 1);
    setenv("QP7_LOCAL2P", "1", 1);
    setenv("QP7_NET_SERVER", "example.invalid", 1);
    setenv("QP7_GUN_DEVICE", "stale", 1);
    std::string held = dir + "/held-by-the-first-copy";
    int fd = open(held.c_str(), O_CREAT | O_WRONLY, 0644);  // no close-on-exec
    ASSERT_GE(fd, 0);
    std::vector<std::string> mine;
    for (char **e = environ; *e; e++) mine.push_back(*e);

    int pid = start_and_wait();
    ASSERT_GT(pid, 0);
    close(fd);
    // This process's own environment did not change.
    std::vector<std::string> after;
    for (char **e = environ; *e; e++) after.push_back(*e);
    EXPECT_EQ(after, mine);

    std::vector<std::string> expect;
    const char *dropped[] = {"QP7_INSTANCE=", "QP7_2P=", "QP7_NET_DISCOVER=", "QP7_NET_AUTOSTART=", "QP7_NET_NAME=",
                             "QP7_GUN_DEVICE=", "QP7_NET_SERVER=", "QP7_NET_HOST=", "QP7_LOCAL2P="};
    for (const std::string &e : mine) {
        bool drop = false;
        for (const char *d : dropped) drop |= e.compare(0, strlen(d), d) == 0;
        if (!drop) expect.push_back(e);
    }
    // No gun here: the copy gets none. The name is cut to at most 13 bytes
    // on a character boundary (the "ö" would end at byte 14).
    for (const char *e : {"QP7_INSTANCE=2", "QP7_2P=2:0", "QP7_NET_AUTOSTART=2", "QP7_NET_NAME=Élodie Ång 2",
                          "QP7_NET_SERVER=127.0.0.1:27750"})
        expect.push_back(e);
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(copy_env(), expect);
    EXPECT_EQ(read_file(dir + "/args"), script + " --window\n");

    // Not this process's child (the middle process has ended), and none of
    // this process's descriptors.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    int ppid = 0;
    sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %d", &ppid);
    EXPECT_NE(ppid, getpid());
    EXPECT_EQ(read_file(dir + "/fds").find(held), std::string::npos) << read_file(dir + "/fds");

    // While it runs a second start is refused; after it ended it works.
    char msg[200];
    EXPECT_FALSE(link_second_player_hook(msg, sizeof msg));
    EXPECT_STREQ(msg, "A second copy is already running.");
    end_copy(pid);
    int pid2 = start_and_wait();
    EXPECT_GT(pid2, 0);
    end_copy(pid2);
    for (const char *v : {"QP7_NET_DISCOVER", "QP7_NET_HOST", "QP7_LOCAL2P", "QP7_NET_SERVER", "QP7_GUN_DEVICE"})
        unsetenv(v);
}

TEST_F(SecondCopy, RefusalsAndFailures) {
    char msg[200];
    // In a session.
    link_state()->session_slot = 0;
    EXPECT_FALSE(link_second_player_hook(msg, sizeof msg));
    EXPECT_STREQ(msg, "Already in a linked game.");
    link_state()->session_slot = -1;
    // Not started as a linked game.
    link_state()->link_started = 0;
    EXPECT_FALSE(link_second_player_hook(msg, sizeof msg));
    EXPECT_STREQ(msg, "not a twin-cabinet game");
    link_state()->link_started = 1;
    // A program file that cannot run: the start is not noticed, the host
    // waits alone, and the next start is not refused.
    setenv("APPIMAGE", (dir + "/missing").c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(link_second_player_hook(msg, sizeof msg)) << msg;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(netd_is_running());
    EXPECT_TRUE(wait_until([] { return !link_second_copy_running(); }));
    // A path too long to be the program file.
    setenv("APPIMAGE", std::string(1100, 'x').c_str(), 1);
    EXPECT_FALSE(link_second_player_hook(msg, sizeof msg));
    EXPECT_STREQ(msg, "Could not start a second copy: cannot find my own program file");
    EXPECT_EQ(net_client()->autostart, 0);
    EXPECT_TRUE(netd_is_running());
    // An empty APPIMAGE: this process's own file.
    setenv("APPIMAGE", "", 1);
    char path[1024], self[1024];
    ASSERT_TRUE(link_own_program(path, sizeof path));
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    EXPECT_STREQ(path, self);
}

// Guns: the copy gets the first device this one does not use.
TEST_F(SecondCopy, TheOtherGun) {
    std::string g[3];
    for (int i = 0; i < 3; i++) {
        g[i] = dir + "/gun" + std::to_string(i);
        ASSERT_EQ(mkfifo(g[i].c_str(), 0666), 0);
    }
    ASSERT_EQ(gun_count(), 0);
    ASSERT_EQ(gun_select(g[0].c_str()), 0);  // one gun, used here
    std::string log;
    int pid = start_and_wait(&log);
    EXPECT_NE(log.find("[QP7] two players on this computer: hosting, second copy started (its gun: none left)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(env_value(copy_env(), "QP7_GUN_DEVICE"), "(unset)");
    end_copy(pid);

    ASSERT_EQ(gun_select(g[1].c_str()), 1);
    ASSERT_EQ(gun_select(g[2].c_str()), 2);
    ASSERT_EQ(gun_select(g[1].c_str()), 1);  // three guns, gun 1 here
    pid = start_and_wait(&log);
    EXPECT_EQ(env_value(copy_env(), "QP7_GUN_DEVICE"), gun_device_at(0)->id);
    EXPECT_NE(log.find("(its gun: " + std::string(gun_device_at(0)->id) + ")"), std::string::npos) << log;
    end_copy(pid);

    gun_select("");  // the system pointer here: the copy takes gun 0
    pid = start_and_wait(&log);
    EXPECT_EQ(env_value(copy_env(), "QP7_GUN_DEVICE"), gun_device_at(0)->id);
    end_copy(pid);
    gun_rescan();
}

}  // namespace

// Hosting on a port that is taken (the fixed port, under the lock).
TEST(Port27750SecondCopy, BusyPortIsReported) {
    if (run_in_private_net()) return;
    int busy = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(NET_DEFAULT_PORT);
    ASSERT_EQ(bind(busy, (sockaddr *)&a, sizeof a), 0) << "port 27750 is taken on this machine";
    link_page_set_linked(1);
    link_state()->link_started = 1;
    net_client_reset();
    char msg[200];
    EXPECT_FALSE(link_second_player_hook(msg, sizeof msg));
    EXPECT_STREQ(msg, "Could not host: UDP port 27750 is busy (another copy running?).");
    EXPECT_FALSE(net_is_hosting());
    close(busy);
    link_state()->link_started = 0;
    link_page_set_linked(-1);
    net_client_reset();
}
