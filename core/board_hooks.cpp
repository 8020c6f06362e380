/*
 * Defines the front end's hooks, which all start null.
 */
#include "core/board_hooks.h"

BoardHooks board_hooks;
void (*host_tick_hook)() = nullptr;
