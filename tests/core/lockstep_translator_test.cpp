// The translator as a program: its inputs (images, recorded runs, a ROM set
// started headless), its split output, and its failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string kXlat = QP7_BINARY_DIR "/tools/mipsxlat/mipsxlat";
const std::string kMkromset = QP7_BINARY_DIR "/tools/mkromset/mkromset";
const std::string kKit = QP7_FIXTURE_DIR "/mips/kit_";

struct Tmp {
    std::string path;
    Tmp() {
        char t[] = "/tmp/qp7-xlat-XXXXXX";
        path = mkdtemp(t);
    }
    ~Tmp() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const char *n) const { return path + "/" + n; }
};

struct XRun {
    int status;
    std::string err;
};

XRun run(const std::string &cmd, const Tmp &t) {
    std::string full = cmd + " 2>'" + t / "stderr" + "'";
    int st = system(full.c_str());
    std::ifstream in(t / "stderr");
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, err};
}

std::string slurp(const std::string &p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Translator, RomSetStartUpFindsWhatARecordedRunFinds) {
    Tmp t;
    std::filesystem::create_directories(t / "set");
    ASSERT_EQ(run("'" + kMkromset + "' --crc --boot '" + kKit + "calls.bin' '" + t / "set/extracted" + "'", t).status, 0);
    XRun a = run("'" + kXlat + "' --name game --romset '" + t / "set" + "' --limit 1000000 --record '" + t / "a.txt" +
                    "' --out '" + t / "a.cpp" + "'",
                t);
    ASSERT_EQ(a.status, 0) << a.err;
    XRun b = run("'" + kXlat + "' --name game --boot '" + kKit + "calls.bin' --main-offset 0x8000 --run 0 --record '" +
                    t / "b.txt" + "' --out '" + t / "b.cpp" + "'",
                t);
    ASSERT_EQ(b.status, 0) << b.err;
    // The same entry points (jump-table cases, function pointers), the same
    // routines, the same code.
    EXPECT_FALSE(slurp(t / "a.txt").empty());
    EXPECT_EQ(slurp(t / "a.txt"), slurp(t / "b.txt"));
    EXPECT_EQ(a.err, b.err);
    // The same code; only the program ROM's checksum differs (the set's
    // files carry four bytes each that force their CRC-32).
    auto without_rom_crc = [](std::string s) {
        size_t at = s.find("const XlatProgram program = {");
        size_t crc = s.find(", 0x", s.find("routines, ", at));
        if (at != std::string::npos && crc != std::string::npos) s.erase(crc, 12);
        return s;
    };
    std::string ca = slurp(t / "a.cpp"), cb = slurp(t / "b.cpp");
    EXPECT_NE(ca, cb);
    EXPECT_EQ(without_rom_crc(ca), without_rom_crc(cb));
}

TEST(Translator, PartsSplitTheRoutinesAndKeepTheTablesInTheFirst) {
    Tmp t;
    XRun r = run("'" + kXlat + "' --name p --boot '" + kKit + "calls.bin' --main-offset 0x8000 --parts 3 --out '" +
                    t / "p.cpp" + "'",
                t);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string p0 = slurp(t / "p.cpp"), p1 = slurp(t / "p_1.cpp"), p2 = slurp(t / "p_2.cpp");
    EXPECT_NE(p0.find("xlat_register(&program)"), std::string::npos);
    int bodies = 0;
    for (const std::string *p : {&p0, &p1, &p2}) {
        size_t n = 0;
        for (size_t at = p->find("\nvoid R_"); at != std::string::npos; at = p->find("\nvoid R_", at + 1))
            if (p->compare(p->find(')', at), 3, ") {") == 0) n++;
        EXPECT_GT(n, 0u);
        bodies += (int)n;
    }
    EXPECT_EQ(p1.find("xlat_register"), std::string::npos);
    EXPECT_NE(r.err.find(" in " + std::to_string(bodies) + " routines"), std::string::npos) << r.err;
}

TEST(Translator, Failures) {
    Tmp t;
    struct Case {
        std::string args;
        int status;
        const char *text;
    } cases[] = {
        {"--name x --out o.cpp", 2, "usage: mipsxlat"},
        {"--name 'a-b' --boot '" + kKit + "alu.bin' --out '" + t / "o.cpp" + "'", 2, "the name must be a C identifier"},
        {"--name x --boot '" + t / "none.bin" + "' --out '" + t / "o.cpp" + "'", 1, "mipsxlat: cannot read "},
        {"--name x --romset '" + t.path + "' --out '" + t / "o.cpp" + "'", 1, "holds no extracted/ folder"},
        {"--name x --boot '" + kKit + "alu.bin' --entries '" + t / "none.txt" + "' --out '" + t / "o.cpp" + "'", 1,
         "mipsxlat: cannot read "},
        {"--name x --boot '" + kKit + "alu.bin' --main '" + t / "none.bin" + "' --out '" + t / "o.cpp" + "'", 1,
         "mipsxlat: cannot read "},
        {"--name x --boot '" + kKit + "alu.bin' --record '" + t / "no/r.txt" + "' --out '" + t / "o.cpp" + "'", 1,
         "/no/r.txt: No such file or directory"},
        {"--name x --boot '" + kKit + "alu.bin' --entries '" + t / "bad.txt" + "' --out '" + t / "o.cpp" + "'", 1,
         "bad.txt:3: not an entry point line"},
        {"--name x --boot '" + kKit + "alu.bin' --entries '" + t / "long.txt" + "' --out '" + t / "o.cpp" + "'", 1,
         "long.txt:2: line too long"},
        {"--name x --boot /dev/zero --out '" + t / "o.cpp" + "'", 1,
         "mipsxlat: /dev/zero is larger than the boot ROM (4194304 bytes): refused"},
        {"--name x --boot '" + kKit + "alu.bin' --main /dev/zero --out '" + t / "o.cpp" + "'", 1,
         "mipsxlat: /dev/zero is larger than main RAM (16777216 bytes): refused"},
        {"--name x --boot '" + kKit + "alu.bin' --entries /dev/zero --out '" + t / "o.cpp" + "'", 1,
         "/dev/zero:1: line too long"},
    };
    {
        std::ofstream bad(t / "bad.txt");
        bad << "80000100 1\n\n80000200 0 junk\n80000300 1\n";
        std::ofstream lng(t / "long.txt");
        lng << "80000100 1\n" << std::string(300, '0') << " 1\n";
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        XRun r = run("'" + kXlat + "' " + c.args, t);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(t / "o.cpp"));
    }
}

TEST(Translator, EntriesAreTakenOnceInTheirFirstOrder) {
    Tmp t;
    {
        std::ofstream e(t / "e.txt");
        e << "800003B0 0\n80000348 1\n  800003B0 1\n\n80000348 0\r\n800003B8 0\n";
    }
    // A boot image alone (no main program): nothing of it is copied.
    XRun r = run("'" + kXlat + "' --name x --boot '" + kKit + "calls.bin' --entries '" + t / "e.txt" + "' --record '" +
                     t / "r.txt" + "' --out '" + t / "o.cpp" + "'",
                 t);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(t / "r.txt"), "800003B0 0\n80000348 1\n800003B8 0\n");
}

TEST(Translator, RomSetThatNeverReachesTheMainProgram) {
    Tmp t;
    // Every file present but the boot code is all zeros: it never gets to
    // the main program's range within the run.
    std::filesystem::create_directories(t / "set");
    ASSERT_EQ(run("'" + kMkromset + "' --crc '" + t / "set/extracted" + "'", t).status, 0);
    XRun r = run("'" + kXlat + "' --name x --romset '" + t / "set" + "' --limit 100000 --out '" + t / "o.cpp" + "'", t);
    EXPECT_EQ(r.status, 1);
    // What the run saw: how far it got, and its own last lines.
    EXPECT_NE(r.err.find("did not reach the main program: it ran "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(exit status 0)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mipsxlat:   [QP7] the lifted program returned to the host"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(t / "o.cpp"));
    // A set that cannot start at all: the ROM check's own lines.
    std::filesystem::create_directories(t / "empty/extracted");
    r = run("'" + kXlat + "' --name x --romset '" + t / "empty" + "' --limit 100000 --out '" + t / "o.cpp" + "'", t);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(exit status 1)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mipsxlat:   [ROM] "), std::string::npos) << r.err;
}

}  // namespace
