// Three copies in three processes on the real clock: one hosts the LAN host
// on port 27750 (these tests run under one CTest resource lock), the others
// join it; autostart brings a session in which every copy consumes the other
// players' frames in order, and LEAVE at exit frees the slots. Variants with
// loss on one copy and with a flood of fake peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "online/net_client.h"
#include "online/net_clock.h"
#include "online/net_host.h"
#include "online/net_pace.h"
#include "support/private_net.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "support/wait_for.h"

namespace {

constexpr uint32_t FRAMES = 300;  // each copy sends at least this many
// The 50 frames between the two numbers are slack for partners that run behind.
constexpr uint32_t NEED = 250;    // and hears at least this far from each other

// These globals belong to one copy, as each copy is a process of its own. last_from holds
// 0xFFFFFFFF until a slot's first frame arrives, because 0 is a valid frame number.
uint32_t last_from[16];
bool player[16];  // the session's players, from the GO roster
uint32_t heard[16];
uint32_t gaps;
int bad_frames, starts, my_slot_at_start = -1;

// Clears the per-session records and takes the players from the roster. The start count is not
// cleared, so a second start shows in the check at the end of run_copy.
void on_start(int32_t slot, int32_t) {
    starts++;
    my_slot_at_start = slot;
    for (int i = 0; i < 16; i++) last_from[i] = 0xFFFFFFFFu, heard[i] = 0, player[i] = false;
    for (int i = 0; i < net_roster_count(); i++) player[net_roster_slot(i)] = true;
}
// Fills the 6 bytes of sgame's frame: slot, frame number in bytes 1 to 4, and a fixed mark.
// frames_sent has not yet been raised for this frame, so it equals the frame's own number, which
// consume compares.
int32_t produce(uint8_t *buf) {
    buf[0] = (uint8_t)net_slot();
    net_wr32(buf + 1, net_client()->frames_sent);
    buf[5] = 0x5A;
    return 1;
}
// Checks that the content belongs to the slot and number it was delivered under, then that numbers
// from a slot only rise. A jump is counted as a gap, not as an error: after frame 4, frame 7 adds
// 7 - 5 = 2.
void consume(int32_t slot, const uint8_t *data, uint32_t frame) {
    if (data[0] != slot || net_rd32(data + 1) != frame || data[5] != 0x5A) bad_frames++;
    if (last_from[slot] != 0xFFFFFFFFu && frame <= last_from[slot]) bad_frames++;
    uint32_t expect = last_from[slot] == 0xFFFFFFFFu ? 0 : last_from[slot] + 1;
    gaps += frame - expect;
    last_from[slot] = frame;
    heard[slot]++;
}

// The prefix ST_NET makes ST_NET_SIM the switch that spawn sets for the lossy copy.
const NetGame sgame = {{'s', 't', 0, 0}, 1, 4, 6, "ST_NET", "race", 0,
                       on_start, nullptr, produce, consume, nullptr, nullptr};

std::string tmp_dir() {
    const char *d = getenv("QP7_ST_DIR");
    return d ? d : "/tmp";
}

// Writes under another name and renames, so a test polling for the file sees it complete or not at
// all. The temporary stream closes at the end of its statement, before the rename.
void write_file(const std::string &path, const std::string &text) {
    std::string part = path + ".part";
    std::ofstream(part) << text;
    rename(part.c_str(), path.c_str());
}

// Goes by the last frame number and not by the number of frames heard, so the lossy copy can meet
// it too.
bool heard_enough() {
    NetClient *c = net_client();
    if (c->state != NET_SESSION || c->frames_sent < FRAMES) return false;
    int others = 0;
    for (int s = 0; s < 16; s++) {
        if (!player[s] || s == c->slot) continue;
        others++;
        if (last_from[s] == 0xFFFFFFFFu || last_from[s] < NEED) return false;
    }
    // A session that started with fewer than three players must not count as a success.
    return others == 2;
}

// One copy: hosts or joins, plays, then leaves by exiting.
void run_copy(bool host, bool lossy) {
    net_register_game(&sgame);
    net_set_autostart(3);
    net_set_name(host ? "hoster" : "joiner");
    if (host) {
        netd_set_bind_loopback(1);
        child_check(net_host_lan(), "cannot host: %s", net_client()->fail_reason);
    } else {
        net_set_server("127.0.0.1");
        child_check(net_connect(), "connect: %s", net_client()->fail_reason);
    }
    char port_file[256];
    // Named by process id, which the parent knows from spawning the copy.
    snprintf(port_file, sizeof port_file, "%s/port-%d", tmp_dir().c_str(), (int)getpid());
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(net_client()->socket, (sockaddr *)&a, &len);
        // Written only once hosting or connecting has worked, so for the host the file is also the
        // sign that the others may join.
        write_file(port_file, std::to_string(ntohs(a.sin_port)));
    }
    (void)lossy;
    uint32_t start = SDL_GetTicks();
    bool wrote_sid = false, done = false;
    int slot_in_session = -1;
    while (SDL_GetTicks() - start < (uint32_t)(kTestWaitSeconds * 1000)) {
        net_pump();
        if (net_in_session()) {
            if (slot_in_session < 0) slot_in_session = net_slot();
            child_check(net_slot() == slot_in_session, "slot changed in the session");
            if (host && !wrote_sid) {
                // Read by the flood test, which needs the real session id for its FRAMEs.
                write_file(tmp_dir() + "/sid", std::to_string(net_client()->session_id));
                wrote_sid = true;
            }
            net_wait_for_peers(net_lead_limit(), 1000);
        }
        // Stays true once reached, since heard_enough turns false again if the session ends while
        // the host is still waiting.
        done = done || heard_enough();
        if (done) {
            // A joiner may go at once. The host's process also runs the LAN host, so leaving first
            // would take the session away from the others.
            if (!host) break;
            // The host plays on until both others have left.
            const LanHost *h = netd_state();
            int used = 0;
            for (int i = 0; i < h->max_players; i++) used += h->slots[i].in_use != 0;
            // One slot left is the host's own, which shows that the others' slots were freed.
            if (used == 1) break;
        }
        SDL_Delay(3);
    }
    child_check(done, "session did not complete: state %s, sent %u, roster %d",
                net_state_name(net_client()->state), net_client()->frames_sent,
                net_client()->roster_count);
    child_check(starts == 1, "%d session starts", starts);
    child_check(bad_frames == 0, "%d frames out of order or damaged", bad_frames);
    child_check(lossy || gaps == 0, "%u frames missing without loss", gaps);
    // At 15% loss, several hundred frames without a gap would mean that the simulator was not on.
    child_check(!lossy || gaps > 0, "no frame lost with loss on");
    fprintf(stderr, "copy done: slot %d sent %u gaps %u\n", net_slot(), net_client()->frames_sent,
            gaps);
    // Ending the process here matters as well: a return would go on into the part of the test that
    // spawns copies.
    exit(0);  // LEAVE goes out from the exit handler
}

// The same test body runs in parent and copies. In a copy child_body plays the part named by the
// child mode and exits; in the parent it returns, and spawn and finish start the copies and judge
// them by exit status and log.
class Port27750 : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = test_scratch_dir("online");
    }
    std::vector<int> live;  // copies not yet waited for
    void TearDown() override {
        // A copy left behind by a failed check would hold the port.
        for (int pid : live) {
            kill(pid, SIGKILL);
            // Reaps the killed copy, so the port is free before the next test starts.
            wait_self_child(pid);
        }
        if (netd_is_running()) netd_stop();
        netd_set_bind_loopback(0);
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    struct Copy {
        int pid;
        std::string err;
    };
    std::vector<Copy> spawn(const char *loss_env) {
        std::vector<Copy> copies;
        const char *modes[3] = {"host", "join", "join"};
        for (int i = 0; i < 3; i++) {
            std::vector<std::string> env = {"QP7_ST_DIR=" + dir};
            // The third copy alone gets the switch, so the other two still have to hear every
            // frame.
            if (i == 2 && loss_env) env.push_back(std::string("ST_NET_SIM=") + loss_env);
            std::string err = dir + "/err" + std::to_string(i);
            copies.push_back({spawn_self_child(i == 2 && loss_env ? "lossy" : modes[i], env,
                                               err.c_str()),
                              err});
            // Recorded at once, so TearDown can end the copy if a later step fails.
            live.push_back(copies.back().pid);
            // The host first: the others join once it has written its port.
            if (i == 0) {
                // A host that dies early ends the wait too; finish then reports its status and
                // log.
                EXPECT_TRUE(wait_until([&] {
                    return access((dir + "/port-" + std::to_string(copies[0].pid)).c_str(), F_OK) == 0 ||
                           process_ended(copies[0].pid);
                })) << "the host did not come up";
            }
        }
        return copies;
    }
    void finish(std::vector<Copy> &copies) {
        for (size_t i = 0; i < copies.size(); i++) {
            // The log is read only after the process has ended, so it is complete.
            int status = wait_self_child(copies[i].pid);
            // Taken off the list once reaped, because the system may give the id to another
            // process that TearDown must not kill.
            live.erase(std::remove(live.begin(), live.end(), copies[i].pid), live.end());
            std::ifstream f(copies[i].err);
            std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            EXPECT_EQ(status, 0) << "copy " << i << ":\n" << err;
            EXPECT_NE(err.find("copy done"), std::string::npos) << err;
            if (i == 0) {
                EXPECT_NE(err.find("[NETD] race start: session"), std::string::npos);
                EXPECT_NE(err.find("3 player(s)"), std::string::npos);
            } else {
                EXPECT_NE(err.find("[NET] GO: session"), std::string::npos) << err;
            }
        }
    }
    void child_body() {
        const char *mode = test_child_mode();
        if (!mode) return;
        run_copy(strcmp(mode, "host") == 0, strcmp(mode, "lossy") == 0);
    }
};

TEST_F(Port27750, ThreeCopiesPlayAndLeave) {
    if (run_in_private_net()) return;
    child_body();
    auto copies = spawn(nullptr);
    finish(copies);
}

TEST_F(Port27750, ThreeCopiesWithLossOnOne) {
    if (run_in_private_net()) return;
    child_body();
    // 15% loss, no stalls, bursts of one.
    auto copies = spawn("15,0,1");
    finish(copies);
}

// 64 fake peers send junk and valid-looking datagrams to the host and to
// the copies' own ports while the session runs, at a bounded rate.
TEST_F(Port27750, FloodDuringASession) {
    if (run_in_private_net()) return;
    child_body();
    auto copies = spawn(nullptr);
    // Wait (bounded) for the copies' ports and the session id.
    std::vector<int> ports;
    uint32_t sid = 0;
    wait_until([&] {
        // Each try starts afresh, as an earlier one may have found only some of the files.
        ports.clear();
        for (const Copy &c : copies) {
            std::ifstream f(dir + "/port-" + std::to_string(c.pid));
            int p = 0;
            if (f >> p) ports.push_back(p);
        }
        std::ifstream s(dir + "/sid");
        unsigned long v = 0;
        if (s >> v) sid = (uint32_t)v;
        // The session id is written once the host is in the session, so the flood begins with play
        // under way.
        return ports.size() == 3 && sid != 0;
    });
    ASSERT_EQ(ports.size(), 3u);
    ASSERT_NE(sid, 0u);
    // The host's own port joins the three client ports as a target.
    ports.push_back(NET_DEFAULT_PORT);
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < 64; i++) peers.push_back(std::make_unique<TestPeer>());
    uint32_t rng = 99;
    auto draw = [&] {
        rng = rng * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the draws are reduced with %.
        return rng >> 8;
    };
    int sent = 0;
    // 60 rounds, one datagram per peer every 25 ms: about 2600 a second in
    // all, a few per host pump, for 1.5 s.
    for (int round = 0; round < 60; round++) {
        for (int i = 0; i < 64; i++) {
            const TestPeer &p = *peers[i];
            int to = ports[draw() % ports.size()];
            NetMsg m;
            uint8_t junk[80];
            static const uint8_t fdata[6] = {0, 0, 0, 0, 0, 0};
            switch (draw() % 9) {
            case 0:
                for (uint8_t &b : junk) b = (uint8_t)draw();
                memcpy(junk, "QVZ2st", 6);
                // Between 16 and 79 bytes: at least the length of a version 2 header, and within
                // the 80 filled.
                p.send_to(to, junk, 16 + (int)(draw() % 64));
                ++sent;
                // The raw bytes are already sent, so this goes on to the next peer without
                // reaching send_msg below.
                continue;
            case 1:
                m.type = NET_MSG_HELLO;
                strcpy(m.name, "flood");
                m.frame_size = 6;
                m.seq = 1;
                break;
            case 2: m.type = NET_MSG_LEAVE; break;
            case 3:
                m.type = NET_MSG_READY;
                m.ready = 0;
                break;
            case 4:
                m.type = NET_MSG_FRAME;
                // Session id, frame size and slot range are those of the real session, so the
                // sender's address is what sets these apart. Byte 5 of the data is 0 and not 0x5A,
                // so a copy that consumed one would count a bad frame.
                m.session_id = sid;
                m.slot = (uint8_t)(draw() % 3);
                m.frame_no = draw();
                m.data = fdata;
                m.data_len = 6;
                break;
            case 5:
                m.type = NET_MSG_PING;
                m.tick = draw();
                break;
            case 6:
                m.type = NET_MSG_RENAME;
                strcpy(m.name, "evil");
                break;
            case 7:
                m.type = NET_MSG_CHAT;
                strcpy(m.text, "spam");
                break;
            default:
                m.type = NET_MSG_WELCOME;
                m.slot = 255;
                m.reason = 8;
                break;
            }
            p.send_msg(to, &sgame, m);
            ++sent;
        }
        SDL_Delay(25);
    }
    // 60 rounds of 64 peers count 3840.
    EXPECT_GT(sent, 3000);
    // The verdict comes from the copies: one start, an unchanged slot, no bad frame and no gap in
    // spite of the flood.
    finish(copies);
}

// Hosting in this process: a busy port, then the copy joined to its own host.
TEST_F(Port27750, HostLanInProcess) {
    if (run_in_private_net()) return;
    net_client_reset();
    net_register_game(&sgame);
    netd_set_bind_loopback(1);
    // Holds the port, so that hosting has to fail with its own message and leave nothing running.
    int busy = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(NET_DEFAULT_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, (sockaddr *)&a, sizeof a), 0) << "port 27750 is taken on this machine";
    EXPECT_FALSE(net_host_lan());
    EXPECT_STREQ(net_client()->fail_reason, "cannot host: port 27750 is busy");
    EXPECT_FALSE(net_is_hosting());
    close(busy);
    testing::internal::CaptureStderr();
    net_set_name("Hosty");
    ASSERT_TRUE(net_host_lan());
    EXPECT_TRUE(net_is_hosting());
    EXPECT_TRUE(net_host_lan());  // already hosting
    // Host and client share this process, so joining needs repeated pumps.
    wait_until([] {
        net_pump();
        return net_is_online() != 0;
    });
    ASSERT_TRUE(net_is_online());
    EXPECT_STREQ(netd_state()->host_name, "Hosty");
    char status[96];
    net_status_text(status, sizeof status);
    // Compares the beginning only, because the ping that follows varies.
    EXPECT_EQ(std::string(status).rfind("Hosting: Lobby slot 0, 1 player(s), ping ", 0), 0u) << status;
    // Stops before the capture is read, as the stop line is among those expected.
    net_stop_hosting();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[NETD] hosting on UDP port 27750 (st, 4 players)\n"), std::string::npos);
    EXPECT_NE(err.find("[NET] joined 127.0.0.1 as slot 0 ('Hosty') in room 1\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[NETD] stopped\n"), std::string::npos);
    EXPECT_FALSE(net_is_hosting());
    EXPECT_FALSE(net_is_online());
    netd_set_bind_loopback(0);
    net_client_reset();
    net_register_game(nullptr);
}

}  // namespace
