/*
 * Repeats the current test inside a new network namespace by forking and re-executing the test
 * program with a filter for that one test. The forked child first enters the namespace, then sets
 * a marker in its environment, so the second run finds the marker and goes straight on to the test
 * body. Its output goes to a temporary file, which the parent reads after the wait and quotes when
 * the run did not clearly pass.
 */
#include "support/private_net.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_files.h"

namespace {

const char kMarker[] = "QP7_PRIVATE_NET";

// Sends the text in a single write, because the kernel accepts a user or group map only as one
// whole write; a short write counts as failure.
bool write_proc(const char *path, const std::string &text) {
    int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

// In the forked child: a new network namespace (as root, or else inside a
// new user namespace that maps this user to itself) with the loopback
// device up. Null on success, else the reason.
const char *enter_private_net(char *why, size_t size) {
    if (unshare(CLONE_NEWNET) != 0) {
        // Kept now because the second unshare overwrites errno, and the message reports both
        // reasons.
        const int first = errno;
        // Read before the new user namespace exists: inside it, until the maps are written, these
        // calls return the overflow ids.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            snprintf(why, size, "unshare(CLONE_NEWNET): %s; with a user namespace: %s", strerror(first),
                     strerror(errno));
            return why;
        }
        // The order matters: an unprivileged process may write gid_map only after setgroups is
        // denied. User 1000 writes "1000 1000 1", a range of one id mapped to itself.
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            snprintf(why, size, "mapping the user into the new user namespace: %s", strerror(errno));
            return why;
        }
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
        snprintf(why, size, "reading the loopback device's flags: %s", strerror(errno));
        return why;
    }
    ifr.ifr_flags = (short)(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
        snprintf(why, size, "bringing the loopback device up: %s", strerror(errno));
        return why;
    }
    close(s);
    return nullptr;
}

}  // namespace

bool run_in_private_net() {
    if (getenv(kMarker)) return false;
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const std::string filter = "--gtest_filter=" + name;
    char out_path[] = "/tmp/qp7_private_net_XXXXXX";
    int out = mkstemp(out_path);
    if (out < 0) {
        ADD_FAILURE() << "no file for the inner run's output: " << strerror(errno);
        return true;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        char why[300];
        if (enter_private_net(why, sizeof why)) {
            fprintf(stderr, "no private network namespace for this test: %s\n", why);
            // Leaves without running the exit handlers inherited from the parent. Status 120 is
            // the code the parent tells apart below.
            _exit(120);
        }
        setenv(kMarker, "1", 1);
        execl("/proc/self/exe", "test_in_private_net", filter.c_str(), (char *)nullptr);
        fprintf(stderr, "cannot run the test again: %s\n", strerror(errno));
        _exit(121);
    }
    close(out);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) {
        ADD_FAILURE() << "cannot start the test in a private network namespace: " << strerror(errno);
        unlink(out_path);
        return true;
    }
    const std::string text = read_file(out_path);
    unlink(out_path);
    const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Exit status 0 is not enough, since a filter that matches nothing and a skipped test also
    // give 0; the output must show one passed test and no skip.
    if (status == 120)
        ADD_FAILURE() << "the test needs its own network namespace for the fixed port and none could be made\n"
                      << text;
    else if (status != 0 || text.find("[  PASSED  ] 1 test.") == std::string::npos ||
             text.find("[  SKIPPED ]") != std::string::npos)
        ADD_FAILURE() << name << " in a private network namespace: status " << status << "\n" << text;
    return true;
}
