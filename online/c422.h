// C422 link chip registers as the bus and the snapshot reader see them.
#pragma once
#include <cstdint>
int c422_read(int index, uint32_t *out);
void c422_write(int index, uint16_t value);
void c422_tick();
void c422_set_register(int index, uint16_t value);
