// Two players on one computer: this copy hosts a LAN game and starts a
// second copy of the program that joins it with the other gun.
#pragma once
#include <cstddef>

// Starts the second copy; the buffer gets the player's message either way.
bool link_start_second_copy(char *msg, size_t size);
// The program file to start: APPIMAGE when set and not empty, else the
// target of /proc/self/exe. False when neither gives a path.
bool link_own_program(char *path, size_t size);
// The copy started last is still running.
bool link_second_copy_running();
