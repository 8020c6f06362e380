/*
 * Hands the arguments to qp7_main and returns its exit status.
 */
#include "app/startup.h"

int main(int argc, char **argv) { return qp7_main(argc, argv); }
