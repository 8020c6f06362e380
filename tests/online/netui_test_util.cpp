// The menu tests' helpers (an offscreen OpenGL window, synthetic events,
// one host step with a drawing), shared with the Online page tests.
#include "../menu/menu_test_util.cpp"
