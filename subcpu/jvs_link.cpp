// The JVS line: the sub-CPU's serial channel 0 and the I/O board's channel 0
// wired together. Each byte is handed over with the moment it completes,
// converted into the receiver's clock.
#include "subcpu/jvs_link.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "subcpu/h8_board.h"
#include "subcpu/h8_sched.h"
#include "subcpu/h8_sci.h"

static int32_t jvslog_io = -1, jvslog_sub = -1;  // read once per direction

int64_t jvs_io_to_sub_time(int64_t t) {
    return t * game_desc.io_cpu_den / ((int64_t)game_desc.io_cpu_num * game_desc.subcpu_divisor);
}

int64_t jvs_sub_to_io_time(int64_t t) {
    return t * ((int64_t)game_desc.io_cpu_num * game_desc.subcpu_divisor) / game_desc.io_cpu_den;
}

void jvs_io_to_sub(void *, int channel, uint8_t byte, int64_t time) {
    if (channel == 0) h8_sci_queue_byte(&h8_sub_periph, 0, byte, jvs_io_to_sub_time(time));
    if (jvslog_io < 0) jvslog_io = std::getenv("QP7_JVSLOG") ? 1 : 0;
    if (jvslog_io)
        std::fprintf(stderr, "[JVS] io->sub %02X frame %u line %llu\n", (unsigned)byte, board_frame_counter,
                     (unsigned long long)h8_line_count);
}

void jvs_sub_to_io(void *, int channel, uint8_t byte, int64_t time) {
    if (channel == 0) h8_sci_queue_byte(&h8_io_periph, 0, byte, jvs_sub_to_io_time(time));
    if (jvslog_sub < 0) jvslog_sub = std::getenv("QP7_JVSLOG") ? 1 : 0;
    if (jvslog_sub)
        std::fprintf(stderr, "[JVS] sub->io %02X frame %u line %llu\n", (unsigned)byte, board_frame_counter,
                     (unsigned long long)h8_line_count);
}
