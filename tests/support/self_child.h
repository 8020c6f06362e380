// Runs the current test again in a fresh process of the same test program,
// for code whose switches are read once per process or that must be killed.
// The child sees QP7_TEST_CHILD=<mode> plus the given variables; the test
// body asks test_child_mode() and, in the child, does its work and exits.
#pragma once
#include <string>
#include <vector>

struct ChildRun {
    int status;        // exit code, or 128 + signal number
    std::string err;   // everything the child wrote to standard error
};

// Starts the child and waits for it.
ChildRun run_self_child(const char *mode, const std::vector<std::string> &env);
// Starts the child without waiting; returns its pid. Standard error goes to err_path.
int spawn_self_child(const char *mode, const std::vector<std::string> &env, const char *err_path);
// Waits for a child started with spawn_self_child; exit code or 128 + signal.
int wait_self_child(int pid);
// The mode given to this process by run_self_child, or null in the parent.
const char *test_child_mode();
// In a child: prints the message and exits with 1 when cond is false.
void child_check(bool cond, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
