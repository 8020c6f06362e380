// The settings file of this game and copy.
#pragma once
#include <cstddef>

// Settings file name of this copy ("<short name><suffix>.cfg") into out.
// A per-copy name whose file does not exist yet is first made from the base
// file. Returns out.
const char *cfg_prepare_path(char *out, size_t size);
