// Random programs with long routines (tools/mipsgen), translated with the
// routines cut in pieces of several sizes down to a few instructions, so
// that branches, likely branches, jumps, jump tables, calls, delay slots
// and runs of loads and stores all meet the end of a piece somewhere: each
// translation runs in lockstep with the interpreter to the program's end.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "lockstep_harness.h"

namespace {

struct GenCase {
    const char *program;   // kit program (tests/fixtures/mips, from mipsgen)
    int piece;             // the most instructions of one generated function
};

const GenCase kGenCases[] = {{"gen1", 7}, {"gen1", 64}, {"gen2", 23}};

std::string slurp(const std::string &p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

TEST(Lockstep, GeneratedLongRoutinesInPiecesMatchTheInterpreter) {
    for (const GenCase &c : kGenCases) {
        std::string name = std::string("kit_") + c.program + "_p" + std::to_string(c.piece);
        SCOPED_TRACE(name);
        // The routines really are in pieces: tail transfers between them,
        // from checked memory runs too.
        std::string src = slurp(QP7_BINARY_DIR "/tools/mipsxlat/" + name + ".xlat.cpp");
        ASSERT_FALSE(src.empty());
        EXPECT_GT(count(src, "XL_TAIL(H_"), 500u / c.piece);
        LsOptions opt;
        opt.xlat_program = name;
        opt.limit = 5000000;
        LsResult r = lockstep_run(c.program, LS_INTERP, LS_XLAT, opt);
        ASSERT_TRUE(r.ok) << r.err_a << r.err_b;
        EXPECT_FALSE(r.diverged) << r.report;
        EXPECT_EQ(r.status_a, r.status_b);
        EXPECT_EQ(lockstep_without_sanitizer_notes(r.err_a), lockstep_without_sanitizer_notes(r.err_b));
        // The program ran to its end (main returned to the start code,
        // which jumps to 0) well inside the limit, all of it translated.
        EXPECT_NE(r.err_b.find("-> 0x00000000: jump to an address that is no known instruction"), std::string::npos)
            << r.err_b;
        EXPECT_EQ(r.err_b.find("[XLAT]"), std::string::npos) << r.err_b;
    }
}

}  // namespace
