// Tests on a fixed port (the online port 27750) run in a private network
// namespace with only the loopback device, up: no other program on the
// machine (a copy of the game left running, another test run) can hold the
// port there, and nothing the test sends leaves it.
#pragma once

// At the top of such a test: `if (run_in_private_net()) return;`.
// Outside the namespace this runs the current test again in a fresh process
// of the same test program inside a new one and reports that run's failures
// (or why no namespace could be made) as this test's; it returns true.
// Inside (also in the processes the test starts there) it returns false and
// the test goes on.
bool run_in_private_net();
