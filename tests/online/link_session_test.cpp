// Two headless copies of the linked build on the fixed online port 27750,
// one hosting and one joining it on 127.0.0.1, each running a kit program
// that sends numbered link frames of varying length and checks its
// partner's: every frame arrives in order with the right words, also when
// one copy loses a quarter of its datagrams.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link_test_util.h"
#include "support/mips_kit.h"
#include "support/private_net.h"
#include "support/romset_maker.h"
#include "support/test_files.h"
#include "support/wait_for.h"

namespace {

struct Copy {
    std::string dir;
    int pid = -1;
    int status = -1;
    std::string err;
};

// Starts the linked build in dir with the words and variables given (a
// name without "=" is removed); standard error goes to dir/err.
void start(Copy &c, const std::vector<std::string> &words, const std::vector<std::string> &env) {
    fflush(stderr);
    c.pid = fork();
    if (c.pid == 0) {
        if (chdir(c.dir.c_str()) != 0) _exit(97);
        int fd = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(98);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        for (const std::string &e : env) {
            if (e.find('=') == std::string::npos) unsetenv(e.c_str());
            else putenv(strdup(e.c_str()));
        }
        std::vector<char *> argv = {(char *)QP7_LINKED_BIN};
        for (const std::string &w : words) argv.push_back((char *)w.c_str());
        argv.push_back(nullptr);
        execv(QP7_LINKED_BIN, argv.data());
        _exit(99);
    }
}

void finish(Copy &c) {
    int ws = 0;
    waitpid(c.pid, &ws, 0);
    c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::ifstream f(c.dir + "/err");
    c.err.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Backup RAM word i of a copy's saved file (the words follow an 8-byte header).
uint32_t backup_word(const Copy &c, int i) {
    std::vector<uint8_t> b = read_bytes(c.dir + "/b.nv");
    size_t at = 8 + 4 * (size_t)i;
    if (b.size() < at + 4) return 0xFFFFFFFF;
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

const std::vector<std::string> common_env = {
    "QP7_NET_AUTOSTART=2", "QP7_LINKLOG=2", "QP7_BACKUP=b.nv", "QP7_OUT_PORT=0",
    "SDL_AUDIODRIVER=dummy", "QP7_NET_LEAD", "QP7_JOIN_WAIT", "QP7_NET_SIM", "QP7_NET_NAME"};

void play(const char *loss) {
    std::string root = test_scratch_dir("linksession");
    Copy host, join;
    host.dir = root + "/host";
    join.dir = root + "/join";
    for (const char *d : {"/host", "/join", "/probe"}) std::filesystem::create_directories(root + d);
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("link_peer", ".bin"));
    std::string error;
    ASSERT_TRUE(romset_write(host.dir + "/extracted", opt, &error)) << error;
    ASSERT_TRUE(romset_write(join.dir + "/extracted", opt, &error)) << error;

    // Hosting works (it fails, for one, without the online client).
    Copy probe;
    probe.dir = root + "/probe";
    ASSERT_TRUE(romset_write(probe.dir + "/extracted", opt, &error)) << error;
    start(probe, {"--host", "reset", "3000000"}, common_env);
    finish(probe);
    ASSERT_NE(probe.err.find("[NETD] hosting on UDP port 27750"), std::string::npos)
        << "a run with --host does not host:\n" << probe.err;

    // A limit of some thousands of frames ends a copy whose partner never
    // comes. The joining copy starts once the host is up.
    start(host, {"--host", "reset", "15000000000"}, common_env);
    const bool hosting = wait_until([&] {
        return read_file(host.dir + "/err").find("[NETD] hosting on UDP port 27750") != std::string::npos ||
               process_ended(host.pid);
    });
    EXPECT_TRUE(hosting) << "the host did not come up:\n" << read_file(host.dir + "/err");
    std::vector<std::string> jenv = common_env;
    if (loss) jenv.push_back(std::string("QP7_NET_SIM=") + loss);
    start(join, {"--server", "127.0.0.1", "reset", "15000000000"}, jenv);
    finish(join);
    finish(host);
    for (Copy *c : {&host, &join}) {
        EXPECT_EQ(c->status, 0) << c->err;
        EXPECT_NE(c->err.find("[QP7] the lifted program returned to the host"), std::string::npos) << c->err;
        EXPECT_EQ(backup_word(*c, 0), 0x4C4E4B31u) << c->err;
        EXPECT_EQ(backup_word(*c, 1), 40u) << "frames sent\n" << c->err;
        EXPECT_EQ(backup_word(*c, 2), 40u) << "frames received\n" << c->err;
        EXPECT_EQ(backup_word(*c, 3), 0u) << "frames that differed, the first " << backup_word(*c, 4)
                                          << "\n" << c->err;
        EXPECT_NE(c->err.find(" C422 ARMED (the link is up)\n"), std::string::npos) << c->err;
        EXPECT_NE(c->err.find(" link frames out "), std::string::npos) << c->err;
    }
    EXPECT_NE(host.err.find("[QP7] online: cabinet Left/Red (slot 0 of 2) -- the link is up\n"),
              std::string::npos)
        << host.err;
    EXPECT_NE(join.err.find("[QP7] online: cabinet Right/Blue (slot 1 of 2) -- the link is up\n"),
              std::string::npos)
        << join.err;
    if (loss) {
        EXPECT_NE(join.err.find("[NET] QP7_NET_SIM: loss "), std::string::npos) << join.err;
    }
    if (!::testing::Test::HasFailure()) {
        std::string rm = "rm -rf " + root;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

}  // namespace

TEST(Port27750Link, TwoCabinetsExchangeEveryFrame) {
    if (run_in_private_net()) return;
    play(nullptr);
}

TEST(Port27750Link, TwoCabinetsWithLossOnOne) {
    if (run_in_private_net()) return;
    play("25");
}
