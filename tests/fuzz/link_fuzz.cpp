// libFuzzer target for the link payload reader: the input, cut into 1024-byte
// payloads, comes from the partner's cabinet of a session; after each one the
// chip delivers what it queued. Besides the sanitizers it checks the receive
// queue's limits and that every queued frame ends with its end mark, and
// builds a payload of its own after each one.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "menu/menu.h"
#include "core/c422.h"
#include "online/link.h"

// The few board pieces the link glue touches.
uint8_t cpu_ram[CPU_RAM_SIZE];
uint32_t board_frame_counter;
uint64_t cpu_cycles_total;
int32_t cpu_slice_budget;
int32_t cpu_cycles_left;
const GameDescriptor game_desc = {};
static uint8_t link_ram[0x4000];
uint8_t *board_vram_ptr(uint32_t address) {
    return address >= 0x06200000 && address < 0x06204000 ? link_ram + (address - 0x06200000) : nullptr;
}
void cpu_irq_set_pin(int, int) {}
void menu_hint(const char *, int32_t) {}
void menu_set_open(bool) {}
int32_t link_log_level() { return 0; }

static void check_queue() {
    const LinkWordQueue &q = c422_state()->rx_queue;
    if (q.count < 0 || q.count > LINK_QUEUE_WORDS) abort();
    int frames = 0;
    for (int i = 0; i < q.count; i++)
        if (q.words[i] & LINK_END) frames++;
    if (q.count && !(q.words[q.count - 1] & LINK_END)) abort();
    if (q.count > 4096 && frames != 1) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    c422_reset();
    link_reset();
    memset(link_ram, 0, sizeof link_ram);
    board_frame_counter = 1000;
    link_on_session_start(0, 2);
    uint8_t payload[LINK_PAYLOAD_SIZE];
    for (size_t at = 0; at < size; at += LINK_PAYLOAD_SIZE) {
        size_t n = size - at < LINK_PAYLOAD_SIZE ? size - at : LINK_PAYLOAD_SIZE;
        memset(payload, 0, sizeof payload);
        memcpy(payload, data + at, n);
        link_on_peer_payload(1, payload, 0);
        check_queue();
        for (int k = 0; k < 4; k++) {
            c422_set_register(C422_ST, 0);
            c422_tick();
        }
        check_queue();
        uint8_t out[LINK_PAYLOAD_SIZE];
        if (link_build_payload(out) != 1 || out[0] > 64) abort();
        board_frame_counter++;
    }
    link_on_session_end();
    return 0;
}
