// Waiting for what a test needs: a condition, a text in a log file, the end
// of a process. Every wait polls with a generous limit (a busy machine may
// be many times slower than a quiet one) and says whether the event came.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

// The limit of a test's wait for an event, in seconds.
constexpr double kTestWaitSeconds = 120;

// Polls cond (every few milliseconds) until it holds or `seconds` pass;
// true when it held.
bool wait_until(const std::function<bool()> &cond, double seconds = kTestWaitSeconds);
// Waits until the file holds `text` at or after offset `from`; the offset
// of the text, or npos when it did not come in time.
size_t wait_for_text(const std::string &path, const std::string &text, size_t from = 0,
                     double seconds = kTestWaitSeconds);
// True when process pid has ended (gone, or a child not yet waited for);
// the process is not reaped.
bool process_ended(int pid);
// Waits until process pid (a child of this process) ends, or `seconds` pass.
// Returns its exit code or 128 + signal; -1 when it did not end in time (it
// is left running).
int wait_for_exit(int pid, double seconds = kTestWaitSeconds);
