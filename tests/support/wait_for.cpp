/*
 * One polling loop on a monotonic clock serves both the log-text and child-exit waits, whose
 * lambdas leave their result in a captured local.
 */
#include "support/wait_for.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/test_files.h"

namespace {
double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}
}  // namespace

bool wait_until(const std::function<bool()> &cond, double seconds) {
    const double end = now_s() + seconds;
    for (;;) {
        if (cond()) return true;
        // Tests once more after the deadline, so an event during the last sleep still counts.
        if (now_s() >= end) return cond();
        usleep(5000);
    }
}

size_t wait_for_text(const std::string &path, const std::string &text, size_t from, double seconds) {
    size_t at = std::string::npos;
    wait_until(
        [&] {
            std::string s = read_file(path);
            at = s.size() > from ? s.find(text, from) : std::string::npos;
            return at != std::string::npos;
        },
        seconds);
    return at;
}

bool process_ended(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name may itself hold ')', so the last one is sought: in "7 (a)) Z" it is at 5,
    // the state at 7.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

int wait_for_exit(int pid, double seconds) {
    int st = 0;
    pid_t r = 0;
    bool ended = wait_until(
        [&] {
            // Success reaps the child, so a second wait for it returns -1.
            r = waitpid(pid, &st, WNOHANG);
            return r == pid || r < 0;
        },
        seconds);
    if (!ended || r != pid) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}
