// Developer switches on the finished pictures: the software-against-GPU
// comparison gate and the screenshot files. Both run last in every frame.
#pragma once
#include <cstdint>
struct FrameRecord;
void pic_gate_frame(uint32_t frame);
// The gate's work on one record at a gate frame: both pictures, the
// comparison line, the files and the optional views. Does nothing while the
// gate is off (pic_gate_frame sets it up at its first call).
void pic_gate_record(uint32_t frame, const FrameRecord *f);
void pic_shots_frame(uint32_t frame);
