/*
 * Re-executes the running test binary with a filter for the current test, passing the mode and
 * extra variables through the environment. run_self_child joins the steps: it makes a file for
 * standard error, spawns, waits, then reads and removes the file. Standard output is discarded, so
 * messages from the child must go to standard error.
 */
#include "support/self_child.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/test_files.h"

const char *test_child_mode() { return getenv("QP7_TEST_CHILD"); }

void child_check(bool cond, const char *fmt, ...) {
    if (cond) return;
    va_list ap;
    va_start(ap, fmt);
    fputs("CHILD CHECK FAILED: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    // Ends the process at once, so the check also works deep inside helpers called by the child.
    exit(1);
}

int spawn_self_child(const char *mode, const std::vector<std::string> &env, const char *err_path) {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // The child's scratch folders: swept by this process, as the child
    // usually leaves with _exit.
    // Open to all: some children drop to another user.
    static const std::string child_scratch = [] {
        // mkdtemp creates the folder with access for its owner only, hence the chmod.
        std::string d = test_scratch_dir("children");
        chmod(d.c_str(), 0755);
        return d;
    }();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    setenv("QP7_TEST_CHILD", mode, 1);
    setenv(kScratchBaseVar, child_scratch.c_str(), 1);
    // putenv keeps the pointer it is given, so each entry needs a copy of its own. These come
    // after the mode and scratch variables and can replace them.
    for (const std::string &kv : env) putenv(strdup(kv.c_str()));
    int devnull = open("/dev/null", O_WRONLY);
    int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (devnull >= 0) dup2(devnull, 1);
    if (err >= 0) dup2(err, 2);
    execl("/proc/self/exe", "test_child", filter.c_str(), (char *)nullptr);
    // Reached only when exec fails; the caller sees status 127.
    _exit(127);
}

int wait_self_child(int pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) < 0) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

ChildRun run_self_child(const char *mode, const std::vector<std::string> &env) {
    char path[] = "/tmp/qp7_child_err_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    ChildRun r;
    r.status = wait_self_child(spawn_self_child(mode, env, path));
    r.err = read_file(path);
    unlink(path);
    return r;
}
