// Helpers shared by the bus and chip-register tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_irq.h"

// True when the interrupt pins keep their level (the pin module is built).
inline bool bus_pins_work() {
    cpu_irq_set_pin(7, 1);
    bool up = cpu_irq_pin_state(7) != 0;
    cpu_irq_set_pin(7, 0);
    return up;
}

#define BUS_NEED_PINS()                                                        \
    do {                                                                       \
        if (!bus_pins_work()) GTEST_SKIP() << "interrupt pins not available"; \
    } while (0)

// An empty folder of the build tree named after the test; the same path in
// a child process started afresh.
inline std::string bus_temp_dir(const char *name) {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(QP7_BINARY_DIR) + "/tmp_bus_" + name;
    if (t) dir = dir + "_" + t->name();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return ec ? "" : dir;
}

inline void bus_remove_dir(const std::string &dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

inline std::vector<std::string> bus_read_lines(const std::string &path) {
    std::vector<std::string> lines;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return lines;
    char line[512];
    while (fgets(line, sizeof line, f)) lines.emplace_back(line);
    fclose(f);
    return lines;
}

// Switches are read once per process: code that needs its own switch values
// runs in a child process started afresh.
inline void bus_fresh_process_style() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
