// A linked session whose partner goes away, for real: two copies of the
// linked build in windows (SDL's offscreen video, dummy audio), one hosting
// the LAN game on UDP port 27750 (hence the suite's name: one at a time) and
// one joining it through 127.0.0.1, play a session; then one of them ends.
// The other leaves the session by itself, with its "[NET]" line, and keeps
// running alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "support/mips_kit.h"
#include "support/private_net.h"
#include "support/wait_for.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Whatever happens in the test, no copy outlives it.
struct Copy {
    int pid = -1;
    bool reaped = false;
    int status = 0;
    bool ended() {
        if (!reaped && pid > 0 && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        return reaped;
    }
    ~Copy() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct GoneCase {
    const char *what;
    bool host_leaves;  // else the joining copy leaves
    int signal;        // SIGTERM: quits as the window's close would; SIGKILL: vanishes
};

}  // namespace

TEST(Port27750PartnerGone, TheRemainingCopyLeavesTheSession) {
    if (run_in_private_net()) return;
    const GoneCase cases[] = {
        {"the joining copy quits", false, SIGTERM},
        {"the hosting copy vanishes", true, SIGKILL},
    };
    for (const GoneCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = test_scratch_dir("partnergone");
        RomsetOptions opt;
        opt.boot = read_bytes(kit_path("link_peer_stays", ".bin"));
        ASSERT_FALSE(opt.boot.empty());
        std::string error;
        ASSERT_TRUE(romset_write(root + "/extracted", opt, &error)) << error;
        const std::vector<std::string> common = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                                 "LP_NUM_THREADS=1", "QP7_OUT_PORT=0", "QP7_NET_AUTOSTART=2"};
        std::vector<std::string> host_env = common, join_env = common;
        host_env.insert(host_env.end(), {"QP7_NET_HOST=1", "QP7_NET_NAME=Ann"});
        join_env.insert(join_env.end(), {"QP7_INSTANCE=2", "QP7_NET_SERVER=127.0.0.1:27750", "QP7_NET_NAME=Bo"});
        Copy host, join;
        host.pid = start_linked_copy(root, "host.err", host_env);
        ASSERT_GT(host.pid, 0);
        ASSERT_TRUE(wait_until([&] { return read_file(root + "/host.err").find("[NETD] hosting on UDP port 27750") !=
                                              std::string::npos || host.ended(); }))
            << read_file(root + "/host.err");
        ASSERT_FALSE(host.ended()) << read_file(root + "/host.err");
        join.pid = start_linked_copy(root, "join.err", join_env);
        ASSERT_GT(join.pid, 0);

        // Both in one session (a sanitizer build is several times slower).
        const std::string go = "[NET] GO: session ";
        bool both = wait_until([&] {
            return (count(read_file(root + "/host.err"), go) == 1 && count(read_file(root + "/join.err"), go) == 1) ||
                   host.ended() || join.ended();
        });
        ASSERT_TRUE(both && !host.ended() && !join.ended())
            << read_file(root + "/host.err") << "----\n" << read_file(root + "/join.err");

        // One goes; the other leaves the session by itself.
        Copy &leaving = c.host_leaves ? host : join;
        Copy &staying = c.host_leaves ? join : host;
        const std::string staying_err = root + (c.host_leaves ? "/join.err" : "/host.err");
        const Clock::time_point gone_at = Clock::now();
        ASSERT_EQ(kill(leaving.pid, c.signal), 0);
        ASSERT_TRUE(wait_until([&] { return leaving.ended(); })) << "the leaving copy did not end";
        const std::string line = "[NET] nothing from the other player for 10 s: leaving the game\n";
        ASSERT_TRUE(wait_until([&] {
            return read_file(staying_err).find("[QP7] online: session over") != std::string::npos || staying.ended();
        })) << read_file(staying_err);
        // How long it took is recorded, not asserted (about 10 s).
        RecordProperty(c.host_leaves ? "ms_to_leave_after_host" : "ms_to_leave_after_joiner",
                       (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone_at).count());
        EXPECT_FALSE(staying.ended()) << read_file(staying_err);
        std::string err = read_file(staying_err);
        EXPECT_EQ(count(err, line), 1u) << err;
        EXPECT_EQ(count(err, "[QP7] online: session over"), 1u) << err;
        EXPECT_LT(err.find(line), err.find("[QP7] online: session over")) << err;

        // It plays on alone and quits as usual.
        ASSERT_EQ(kill(staying.pid, SIGTERM), 0);
        ASSERT_TRUE(wait_until([&] { return staying.ended(); }));
        EXPECT_TRUE(WIFEXITED(staying.status) && WEXITSTATUS(staying.status) == 0) << staying.status;
        EXPECT_NE(read_file(staying_err).find("[HOST] quit\n"), std::string::npos);
    }
}
