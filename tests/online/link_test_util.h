// Helpers of the link and C422 tests: a fresh chip and link state, link RAM
// access and the board clock.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "core/c422.h"
#include "online/link.h"

inline uint8_t *link_ram() { return board_vram_ptr(0x06200000); }
inline void link_ram_set(int word, uint16_t v) {
    link_ram()[2 * word] = (uint8_t)(v >> 8);
    link_ram()[2 * word + 1] = (uint8_t)v;
}
inline uint16_t link_ram_get(int word) {
    return (uint16_t)(link_ram()[2 * word] << 8 | link_ram()[2 * word + 1]);
}
inline uint16_t reg(int i) {
    uint32_t v = 0;
    c422_read(i, &v);
    return (uint16_t)v;
}
// Board time: cpu_cycle_now() follows cpu_cycles_total outside a slice.
inline void clock_set(uint64_t cycles) {
    cpu_slice_budget = cpu_cycles_left = 0;
    cpu_cycles_total = cycles;
}
inline void link_fresh(const char *linklog = nullptr) {
    unsetenv("QP7_LINK_BAUD");
    if (linklog) setenv("QP7_LINKLOG", linklog, 1);
    else unsetenv("QP7_LINKLOG");
    for (const char *v : {"QP7_NET_LEAD", "QP7_JOIN_WAIT", "QP7_LOCAL2P", "QP7_LINKB"}) unsetenv(v);
    c422_reset();
    link_reset();
    memset(link_ram(), 0, 0x4000);
    cpu_irq_set_pin(4, 0);
    clock_set(0);
    board_frame_counter = 0;
}
inline std::vector<uint16_t> queue_words(const LinkWordQueue &q) {
    return std::vector<uint16_t>(q.words, q.words + q.count);
}
// A frame of n words numbered from first, the last carrying the end mark.
inline std::vector<uint16_t> make_frame(int n, int first = 1) {
    std::vector<uint16_t> f;
    for (int i = 0; i < n; i++) f.push_back((uint16_t)((first + i) & 0xFF));
    if (n) f.back() |= LINK_END;
    return f;
}
inline int count_of(const std::string &s, const std::string &what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
}
