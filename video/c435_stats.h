// C435 command counts over the whole run.
#pragma once
#include <cstdint>
// Packets of a kind the C435 does not know.
extern uint64_t c435_unknown_commands;
