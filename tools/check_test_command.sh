#!/usr/bin/env bash
# Checks the README's two commands on a fresh clone of this checkout's HEAD:
#   1. the run command, then the test command, runs every test (the run
#      command's build must not stand in for the test build);
#   2. a planted failing test makes the test command fail;
#   3. a build with no tests makes the test command fail.
# It builds the whole project, so it takes as long as a CI run; run it by
# hand after changing tools/run.sh, tools/test.sh or the CMake files.
#   bash tools/check_test_command.sh [WORK_FOLDER]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/qp7_check_commands.XXXXXX)}
clone="$work/qp7"
rm -rf "$clone"
git clone -q "$src" "$clone"
fail() { echo "check_test_command: $*" >&2; exit 1; }

# 1. The run command (it ends with status 1 here: no ROM set), then the tests.
mkdir -p "$work/game"
(cd "$work/game" && bash "$clone/tools/run.sh" reset 1 >/dev/null 2>&1) || true
[ -x "$clone/build-run/qp7" ] || fail "the run command built no program"
log="$work/test1.log"
bash "$clone/tools/test.sh" >"$log" 2>&1 || fail "the test command failed on a clean clone (see $log)"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$log" ||
  fail "the test command did not run the tests (see $log)"

# 2. A planted failing test.
cat >"$clone/tests/core/zz_planted_test.cpp" <<'CPP'
#include <gtest/gtest.h>
TEST(Planted, Fails) { EXPECT_EQ(1, 2); }
CPP
if bash "$clone/tools/test.sh" >"$work/test2.log" 2>&1; then
  fail "a failing test did not make the test command fail (see $work/test2.log)"
fi
grep -q 'Planted.Fails' "$work/test2.log" || fail "the planted test did not run (see $work/test2.log)"
rm "$clone/tests/core/zz_planted_test.cpp"

# 3. No tests at all.
if QP7_TEST_BUILD="$work/notests" QP7_CMAKE_ARGS="-DQP7_TESTS=OFF -DQP7_BENCH=OFF" \
   bash "$clone/tools/test.sh" >"$work/test3.log" 2>&1; then
  fail "a build without tests passed the test command (see $work/test3.log)"
fi
echo "check_test_command: all three checks passed"
