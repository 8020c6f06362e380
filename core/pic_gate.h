// Developer switches on the finished pictures: the software-against-GPU
// comparison gate and the screenshot files. Both run last in every frame.
#pragma once
#include <cstdint>
void pic_gate_frame(uint32_t frame);
void pic_shots_frame(uint32_t frame);
