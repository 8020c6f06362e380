// Lockstep comparison of the two producers of the game's routines (the
// interpreter and the translated routines) on a program of the MIPS kit.
// Each producer runs the program in a child process from the same power-on
// state; at every slice end the child hashes the whole machine state
// (registers, COP0, FPU, HI/LO, board time, pins, the shadow stack's depth
// and the RAM pages written during the slice) into a chain. The parent
// compares the chains; at the first difference both children run again to
// that slice end and print every field, and the fields that differ are
// named.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum LsProducer { LS_INTERP, LS_XLAT };

struct LsOptions {
    std::vector<uint32_t> params;   // words at 0x80E00000
    uint64_t limit = 20000000;      // instruction limit of each run
    // A fault injected into producer B's state just before slice end
    // inject_slice (counted from 0) is hashed: field name as printed
    // ("gpr[7]", "fcsr", "ram[80100000]" ...), its value changed by one bit.
    int64_t inject_slice = -1;
    std::string inject_field;
    // The translated program to select (default "kit_<program>").
    std::string xlat_program;
};

struct LsResult {
    bool ok = false;                 // both runs produced their chains
    bool diverged = false;
    uint64_t slices = 0;             // slice ends compared (the end of the run counts as one)
    uint64_t first_slice = 0;        // index of the first differing slice end
    std::vector<std::string> fields; // fields that differ there
    std::string report;              // both states, differing fields marked
    std::string err_a, err_b;        // standard error of the two runs
    int status_a = -1, status_b = -1;
};

LsResult lockstep_run(const char *program, LsProducer a, LsProducer b, const LsOptions &opt = {});

// Standard error of a run without the sanitizers' own notes (they carry the
// pid), for comparing the two runs' texts.
std::string lockstep_without_sanitizer_notes(const std::string &err);
