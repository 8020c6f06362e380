// QP7_XLAT_RECORD=<file>: the entry points the interpreter found at run time
// (jump-table cases, function pointers, and in a translated build the code
// its tables lack) are appended to the file at the end of the run, one
// "ADDR START" line each, for the translator's next run (--entries).
#pragma once

// Reads the switch (once) and arranges the append at the process's exit.
void cpu_entry_record_init();
// Appends the list now (once per process; later calls do nothing). Called
// at every end of a run.
void cpu_entry_record_write();
