// The C435's direct sub-command FIFO and quad buffer ports, reached from
// the register stores in c435.cpp.
#pragma once
#include <cstdint>

void c435_fifo_push(uint16_t word);        // 0x0C800016
void c435_quad_data(uint16_t word);        // 0x0CC00000, while open
void c435_quad_control(uint32_t value);    // 0x0CC00002
void c435_quad_word(uint16_t word);        // 0x0D00000C
// The "[DIRECT]" line of a data-port store, before it is applied.
void c435_quad_data_log(uint16_t word);
