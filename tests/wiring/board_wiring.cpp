// Test programs run the board and the front end in one process, as the
// program does: the board's hooks are wired before main (the program wires
// them first thing in qp7_main).
#include "app/wiring.h"

__attribute__((constructor)) static void test_wire_board_hooks() { app_wire_board_hooks(); }
