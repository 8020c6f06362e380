// Single-precision operations: result bits, FCSR after and the report line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_fpu.h"
#include "core/cpu_reports.h"
#include "core/cpu_state.h"

namespace {

// Feeds raw single-precision bit patterns to cpu_fp_arith and cpu_fp_compare and checks what they
// leave behind: the result bits or the condition bit, the FCSR and the exact text on stderr. Both
// tables are walked the same way: load the FCSR, capture stderr, run one operation, compare. The
// FCSR is global state, so each row loads its own value and does not depend on the row before it.
// The fixture fixes the frame number and the program counter, because both appear in the report
// line that fpe_line rebuilds.
constexpr uint32_t F_ONE = 0x3F800000, F_TWO = 0x40000000, F_THREE = 0x40400000, F_FOUR = 0x40800000;
constexpr uint32_t F_HALF = 0x3F000000, F_NEG_ONE = 0xBF800000;
// The two zeros compare equal but are not interchangeable as divisors: 1 / +0 gives F_PINF and 1 /
// -0 gives F_NINF.
constexpr uint32_t F_PZERO = 0, F_NZERO = 0x80000000, F_PINF = 0x7F800000, F_NINF = 0xFF800000;
// Tiny values raise different causes by position: F_MIN_NORMAL / 2 has a denormal result and
// raises underflow (0x2000), while F_DENORM as an operand of an addition raises E (0x20000).
constexpr uint32_t F_FMAX = 0x7F7FFFFF, F_MIN_NORMAL = 0x00800000, F_DENORM = 0x00000001;
// The chip's NaN convention: fraction bit 22 clear is quiet, set is signalling.
constexpr uint32_t F_QNAN = 0x7FBFFFFF, F_SNAN = 0x7FC00000;
// Expected result "some NaN": its pattern is the host's.
constexpr uint32_t F_HOST_NAN = 0xFFFFFFFF;

// Enable bits 7 to 11 of the FCSR: inexact, underflow, overflow, division by zero, invalid. The
// sticky flag of the same exception sits five bits lower and its cause bit five bits higher, so
// overflow has 0x10, 0x200 and 0x4000. When an enabled exception occurs no flag is added, not even
// for a second exception of the same operation: F_FMAX + F_FMAX gives 0x5014 with nothing enabled,
// but 0x5000 | EO with EO set.
constexpr uint32_t EI = 0x080, EU = 0x100, EO = 0x200, EZ = 0x400, EV = 0x800;

// Cause E is bit 17 (0x20000) and has no enable bit, so this text is expected even when fcsr_in is
// 0. It also displaces the other causes: 1 + F_DENORM is inexact as well, yet the row expects
// 0x20000 alone.
const char *const E_TEXT = "unimplemented (E: denormal operand / conversion)";

// One operation with its complete expected effect. The one-operand operations 'q', 'w' and 't'
// take their input from a and leave b at 0.
struct FpCase {
    char op;
    // For 'w' the operand a is an integer, not a float pattern: 0x01000001 is 2^24 + 1, which
    // rounds to 2^24 (0x4B800000). Old cause bits in fcsr_in must vanish while old flags stay: the
    // first row goes from 0x0003F07C to 0x0000007C.
    uint32_t a, b, fcsr_in;
    // For 't' the result is an integer word; an input that does not fit gives 0x80000000, with
    // cause V when EV is set and cause E otherwise.
    uint32_t result, fcsr_out;
    // Null means that stderr must stay empty and cpu_fpe_count must stay 0.
    const char *report;   // cause text of the expected [FPE] line, or null
    // Selects the closing words of the report; the row 1 / +0 with EZ set is the one that has it
    // true.
    bool raises;          // the note of a trapping division by zero
};

const FpCase fp_cases[] = {
    // add and subtract
    {'+', F_ONE, F_TWO, 0x0003F07C, F_THREE, 0x0000007C, nullptr, false},
    {'+', F_PINF, F_NINF, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'+', F_PINF, F_NINF, EV, F_HOST_NAN, 0x10800, "invalid", false},
    {'+', F_ONE, F_DENORM, 0, F_ONE, 0x20000, E_TEXT, false},
    {'+', F_DENORM, F_SNAN, 0, F_HOST_NAN, 0x20000, E_TEXT, false},
    {'+', F_SNAN, F_ONE, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'+', F_QNAN, F_ONE, EV, F_HOST_NAN, EV, nullptr, false},
    {'+', F_PINF, F_ONE, 0, F_PINF, 0, nullptr, false},
    {'+', F_PINF, F_PINF, 0, F_PINF, 0, nullptr, false},
    {'-', F_PINF, F_PINF, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'-', F_PINF, F_NINF, 0, F_PINF, 0, nullptr, false},
    {'+', F_ONE, F_NEG_ONE, 0, F_PZERO, 0, nullptr, false},
    {'+', F_ONE, 0x30800000, 0, F_ONE, 0x1004, nullptr, false},             // 1 + 2^-30
    {'+', F_ONE, 0x30800000, 0x01800002, F_ONE, 0x01801006, nullptr, false}, // rounding bits ignored
    {'+', 0x71800000, F_ONE, 0, 0x71800000, 0x1004, nullptr, false},      // 2^100 + 1: only the two-sum sees it
    {'+', F_FMAX, F_FMAX, 0, F_PINF, 0x5014, nullptr, false},
    {'+', F_FMAX, F_FMAX, EO, F_PINF, 0x5000 | EO, "overflow", false},
    {'+', F_FMAX, F_FMAX, EO | EI, F_PINF, 0x5000 | EO | EI, "inexact, overflow", false},
    {'-', 0x00800001, F_MIN_NORMAL, 0, F_DENORM, 0x2008, nullptr, false},   // exact tiny result: U alone
    {'-', 0x00800001, F_MIN_NORMAL, EU, F_DENORM, 0x2000 | EU, "underflow", false},
    // multiply
    {'*', 0x0DA24260, 0x2EDBE6FF, 0, 0x000116C2, 0x300C, nullptr, false},  // 1e-30 * 1e-10
    {'*', 0x0D800000, 0x30800000, 0, 0x00080000, 0x2008, nullptr, false},  // 2^-100 * 2^-30
    {'*', F_PINF, F_PZERO, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'*', F_NZERO, F_PINF, EV, F_HOST_NAN, 0x10800, "invalid", false},
    {'*', F_NINF, F_TWO, 0, F_NINF, 0, nullptr, false},
    {'*', 0x7F000000, F_FOUR, EO, F_PINF, 0x5000 | EO, "overflow", false},
    {'*', F_PZERO, F_NEG_ONE, 0, F_NZERO, 0, nullptr, false},
    // divide
    {'/', F_ONE, F_PZERO, EZ, F_PINF, 0x8000 | EZ, "divide-by-zero", true},
    {'/', F_ONE, F_PZERO, 0, F_PINF, 0x8020, nullptr, false},
    {'/', F_ONE, F_PZERO, EV, F_PINF, 0x8020 | EV, nullptr, false},
    {'/', F_NEG_ONE, F_PZERO, 0, F_NINF, 0x8020, nullptr, false},
    {'/', F_ONE, F_NZERO, 0, F_NINF, 0x8020, nullptr, false},
    {'/', F_PZERO, F_PZERO, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'/', F_PINF, F_NINF, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'/', F_PINF, F_PZERO, EZ, F_PINF, EZ, nullptr, false},
    {'/', F_ONE, F_PINF, 0, F_PZERO, 0, nullptr, false},
    {'/', F_ONE, F_THREE, 0, 0x3EAAAAAB, 0x1004, nullptr, false},
    {'/', F_ONE, F_THREE, EI, 0x3EAAAAAB, 0x1000 | EI, "inexact", false},
    {'/', F_FMAX, F_HALF, 0, F_PINF, 0x5014, nullptr, false},
    {'/', F_MIN_NORMAL, F_TWO, 0, 0x00400000, 0x2008, nullptr, false},
    {'/', F_DENORM, F_PZERO, EZ, F_PINF, 0x20000 | EZ, E_TEXT, false},
    // square root
    {'q', F_FOUR, 0, 0, F_TWO, 0, nullptr, false},
    {'q', F_TWO, 0, 0, 0x3FB504F3, 0x1004, nullptr, false},
    {'q', F_NEG_ONE, 0, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'q', F_NEG_ONE, 0, EV, F_HOST_NAN, 0x10800, "invalid", false},
    {'q', F_NZERO, 0, 0, F_NZERO, 0, nullptr, false},
    {'q', F_NINF, 0, 0, F_HOST_NAN, 0, nullptr, false},
    {'q', F_PINF, 0, 0, F_PINF, 0, nullptr, false},
    {'q', F_DENORM, 0, EV, 0x1A3504F3, 0x20000 | EV, E_TEXT, false},
    {'q', F_SNAN, 0, 0, F_HOST_NAN, 0x10040, nullptr, false},
    {'q', F_QNAN, 0, EV, F_HOST_NAN, EV, nullptr, false},
    // word to single
    {'w', 0x01000001, 0, 0, 0x4B800000, 0x1004, nullptr, false},
    {'w', 0x7FFFFFFF, 0, 0, 0x4F000000, 0x1004, nullptr, false},
    {'w', 0x80000000, 0, 0, 0xCF000000, 0, nullptr, false},
    {'w', 0xFFFFFFFF, 0, 0, F_NEG_ONE, 0, nullptr, false},
    {'w', 0x00FFFFFF, 0, 0, 0x4B7FFFFF, 0, nullptr, false},
    {'w', 0x01000001, 0, EI, 0x4B800000, 0x1000 | EI, "inexact", false},
    // single to word, truncating
    {'t', 0x4F32D05E, 0, EV, 0x80000000, 0x10000 | EV, "invalid", false},  // 3e9
    {'t', 0x4F32D05E, 0, 0, 0x80000000, 0x20000, E_TEXT, false},
    {'t', 0xC0200000, 0, 0, 0xFFFFFFFE, 0x1004, nullptr, false},             // -2.5
    {'t', 0x402CCCCD, 0, 0, 2, 0x1004, nullptr, false},                      // 2.7
    {'t', 0x4EFFFFFF, 0, 0, 0x7FFFFF80, 0, nullptr, false},
    {'t', 0xCF000000, 0, 0, 0x80000000, 0, nullptr, false},                  // -2^31 exactly
    {'t', 0x4F000000, 0, EV, 0x80000000, 0x10000 | EV, "invalid", false},  // 2^31
    {'t', 0xCF000001, 0, EV, 0x80000000, 0x10000 | EV, "invalid", false},
    {'t', F_QNAN, 0, EV, 0x80000000, 0x10000 | EV, "invalid", false},
    {'t', F_NINF, 0, 0, 0x80000000, 0x20000, E_TEXT, false},
    {'t', F_DENORM, 0, 0, 0, 0x20000, E_TEXT, false},
    {'t', F_NZERO, 0, 0, 0, 0, nullptr, false},
    {'t', 0x3F7FFFFF, 0, 0, 0, 0x1004, nullptr, false},
};

// One comparison. There is no result word: the answer is bit 23 of fcsr_out (0x800000), and the
// remaining bits must equal those of fcsr_in.
struct CmpCase {
    int cond;
    uint32_t a, b, fcsr_in, fcsr_out;
    // Set where V is enabled and the comparison is invalid. With EV, a quiet NaN against 1 is
    // reported for conditions 8, 12 and 15 but not for 1; a signalling NaN is reported for 1 too.
    bool report;
};

// cond: 0 F, 1 UN, 2 EQ, 3 UEQ, 4 OLT, 5 ULT, 6 OLE, 7 ULE, 8 SF, 9 NGLE,
// 10 SEQ, 11 NGL, 12 LT, 13 NGE, 14 LE, 15 NGT.
const CmpCase cmp_cases[] = {
    {2, F_ONE, F_ONE, 0, 0x800000, false},
    {2, F_NZERO, F_PZERO, 0, 0x800000, false},
    {12, F_NZERO, F_PZERO, 0x800000, 0, false},
    {14, F_NZERO, F_PZERO, 0, 0x800000, false},
    {12, F_ONE, F_TWO, 0, 0x800000, false},
    {12, F_QNAN, F_ONE, 0x0081F87C, 0x0001F87C, true},   // cause and flags untouched
    {14, F_ONE, F_SNAN, 0x00800800, 0x00000800, true},
    {2, F_QNAN, F_QNAN, EV, EV, true},
    {2, F_QNAN, F_ONE, 0x0080007C, 0x0000007C, false},    // no enable: no V flag either
    {1, F_QNAN, F_ONE, EV, 0x800000 | EV, false},
    {1, F_SNAN, F_ONE, EV, 0x800000 | EV, true},
    {5, F_ONE, F_QNAN, EV, 0x800000 | EV, false},
    {15, F_QNAN, F_ONE, EV, 0x800000 | EV, true},
    {8, F_QNAN, F_ONE, EV, EV, true},
    {0, F_ONE, F_ONE, 0x800000, 0, false},
    {12, F_DENORM, 0x00000002, 0, 0x800000, false},     // denormals compared as they are
    {13, F_ONE, F_TWO, 0, 0x800000, false},
    {13, F_TWO, F_ONE, 0x800000, 0, false},
    {6, F_TWO, F_ONE, 0x800000, 0, false},
    {3, F_ONE, F_ONE, 0, 0x800000, false},
    {4, F_NINF, F_ONE, 0, 0x800000, false},
    {11, F_ONE, F_TWO, 0x800000, 0, false},
    {11, F_ONE, F_ONE, 0, 0x800000, false},
};

// Rebuilds the report character for character, so a change to the wording in the core has to be
// made here as well. The "f7" and "0x80001234" are the values stored by SetUp, not parameters.
std::string fpe_line(char op, const char *text, bool raises) {
    return std::string("[FPE] f7 at 0x80001234 (") + op + "): " + text +
           " -- the R4650 traps here and the game stops in the boot monitor; " +
           (raises ? "a reference run raises it too" : "a reference run does not raise it (its result is used)") +
           "\n";
}

class FpuTest : public ::testing::Test {
protected:
    // Runs before every test of the fixture, so a test that changes these globals cannot disturb
    // the next one.
    void SetUp() override {
        // Done before the first operation, so that a value inherited from the calling shell does
        // not decide how the reported rows behave.
        unsetenv("QP7_STOP_ON_TRAP");
        board_frame_counter = 7;
        cpu_pc = 0x80001234;
    }
};

TEST_F(FpuTest, OperationTable) {
    for (const FpCase &c : fp_cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << std::hex << " a 0x" << c.a << " b 0x" << c.b
                                        << " fcsr 0x" << c.fcsr_in);
        cpu_fcsr_set(c.fcsr_in);
        // Cleared for each row, because the check below expects exactly 1 or 0 and not a running
        // total.
        cpu_fpe_count = 0;
        // Only one stderr capture can be active at a time, so each one must be ended by
        // GetCapturedStderr before the loop comes round again.
        testing::internal::CaptureStderr();
        uint32_t r = cpu_fp_arith(4, c.a, c.b, c.op);
        std::string err = testing::internal::GetCapturedStderr();
        // F_HOST_NAN is itself a NaN pattern, but it serves here as a marker: comparing bits would
        // tie the test to the sign and payload that the host produces.
        if (c.result == F_HOST_NAN) {
            float f;
            // Copies the bits unchanged; a cast from uint32_t to float would convert the number
            // instead.
            memcpy(&f, &r, 4);
            EXPECT_TRUE(std::isnan(f)) << std::hex << r;
        } else {
            EXPECT_EQ(r, c.result) << std::hex << r;
        }
        EXPECT_EQ(cpu_fcsr(), c.fcsr_out) << std::hex << cpu_fcsr();
        // Rows without a report compare with an empty string, so unexpected output fails too.
        EXPECT_EQ(err, c.report ? fpe_line(c.op, c.report, c.raises) : "");
        EXPECT_EQ(cpu_fpe_count, c.report ? 1u : 0u);
        // The cause function alone agrees with the update; the word
        // conversion's invalid case depends on the V enable in the FCSR.
        cpu_fcsr_set(c.fcsr_in);
        // The mask keeps cause bits 12 to 17 and drops flags and enables: 0x5014 becomes 0x5000.
        // The result r is passed in, as overflow and underflow show in the result and not in the
        // operands alone.
        EXPECT_EQ(cpu_fp_cause_single(c.a, c.b, c.op, r), c.fcsr_out & 0x3F000);
    }
}

TEST_F(FpuTest, CompareTable) {
    for (const CmpCase &c : cmp_cases) {
        SCOPED_TRACE(testing::Message() << "cond " << c.cond << std::hex << " a 0x" << c.a << " b 0x" << c.b
                                        << " fcsr 0x" << c.fcsr_in);
        cpu_fcsr_set(c.fcsr_in);
        cpu_fpe_count = 0;
        testing::internal::CaptureStderr();
        cpu_fp_compare(c.a, c.b, c.cond);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cpu_fcsr(), c.fcsr_out) << std::hex << cpu_fcsr();
        // Comparisons are reported under the letter 'c', and the expected text is the same
        // "invalid" line for each reported row.
        EXPECT_EQ(err, c.report ? fpe_line('c', "invalid", false) : "");
    }
}

// Every condition against the four orderings of its operands: the result
// is the OR of the condition's unordered, equal and less bits.
TEST_F(FpuTest, CompareConditionsFollowTheirBits) {
    struct Pair { uint32_t a, b; int rel; };   // rel bit 0 unordered, 1 equal, 2 less
    // The last pair, 2 against 1, has no bit set, so all sixteen conditions must come out false
    // for it.
    const Pair pairs[] = {{F_QNAN, F_ONE, 1}, {F_ONE, F_ONE, 2}, {F_ONE, F_TWO, 4}, {F_TWO, F_ONE, 0}};
    for (int cond = 0; cond < 16; cond++)
        for (const Pair &p : pairs) {
            // Starting from zero keeps bits 24 to 31 clear, so the shift by 23 below yields
            // exactly 0 or 1.
            cpu_fcsr_set(0);
            cpu_fp_compare(p.a, p.b, cond);
            // Condition 13 is binary 1101: for 1 < 2 (rel 4) the AND is 4 and bit 23 must be set,
            // for equal operands (rel 2) it is 0. The mask 7 removes bit 3, so conditions 4 and 12
            // give the same answer.
            EXPECT_EQ(cpu_fcsr() >> 23, (cond & p.rel & 7) ? 1u : 0u) << "cond " << cond << " rel " << p.rel;
        }
}

}  // namespace
