// Settings store: one flat table of text keys and values that mirrors the
// settings file of a window run, plus overrides from ENG_SET for one run.
// Every change through cfg_set_str / cfg_set_int rewrites the file at once,
// keeping its comments, order and unrelated lines. A run that never calls
// cfg_load (a run without a window) has no path: nothing is read or written.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct SettingsEntry {
    char key[48];     // at most 47 characters, longer keys are cut
    char value[112];  // at most 111 characters, longer values are cut
};

struct SettingsStore {
    SettingsEntry entries[160];  // in order of first appearance
    int32_t count;
    char path[512];  // settings file; empty = memory only
};

extern SettingsStore cfg_store;

// Remembers the path (null = memory only), empties the table, reads the file
// when there is one, then applies the ENG_SET overrides.
void cfg_load(const char *path);

// Stored value (may be empty), or null when the key is absent.
const char *cfg_get_str(const char *key);
// Decimal value of the key; def when absent or empty. Out-of-range numbers
// saturate to the 32-bit limits.
int32_t cfg_get_int(const char *key, int32_t def);

// Set in memory and rewrite the file: 1 written, 0 not written (memory only,
// or the file could not be replaced; the old file then stays whole).
int cfg_set_str(const char *key, const char *value);
int cfg_set_int(const char *key, int32_t value);

// Set in memory only; a 161st distinct key is dropped.
void cfg_set_mem(const char *key, const char *value);

// Rewrites the settings file with key's line set to value: 1 / 0.
int cfg_save_key(const char *key, const char *value);

// ENG_SET lines "KEY=VALUE" into memory, each logged with "[SET]".
void cfg_apply_env_overrides();

// Removes leading and trailing white space in place; returns the new start.
char *cfg_trim(char *text);

// Makes copy_path from base_path without the lines that begin with
// "gun_device" and logs it: 1 made, 0 not (no base file, or not writable).
int cfg_make_copy_file(const char *copy_path, const char *base_path);

// A whole decimal number in int range, blanks around it allowed: 1 and *out,
// else 0 (for settings values and switches that must parse whole).
int cfg_parse_int(const char *text, long *out);
