// Process entry: command line, the run's mode, start-up order, power-on and
// snapshot start.
#pragma once
#include <cstdint>

// Rewrites the argument list: --set items into ENG_SET, network and window
// options into their environment variables, positional words to the front,
// the fixed window list when no mode word is left. Sets the instruction limit
// of a headless run. argv may be replaced by a list of the module's own.
// Returns -1 to go on, or the exit status after it printed the usage: 0 for
// --help or -h, 2 for an unknown option, a bad window word or a count that is
// not a whole number in range.
int startup_rewrite_args(int *argc, char ***argv);

// An instruction count: decimal, hexadecimal after "0x", octal after a
// leading zero, digits only, at most 2^64 - 1. 1 with the value, else 0.
int startup_parse_count(const char *word, uint64_t *out);

// The usage text (the README's command-line section).
extern const char startup_usage_text[];

// The program's own folder (SDL's base path without trailing separators, or ".").
const char *startup_program_folder();

// The whole process: returns the exit status.
int qp7_main(int argc, char **argv);
