// The instruction-set definition: decoder against the cross tools'
// disassembler, costs, and the partial-word accesses.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/cpu_isa.h"
#include "core/cpu_state.h"

namespace {

struct NullEnv : IsaDirectRegs {
    uint32_t pc = 0;
    void leave() {}
    void enter() {}
};

// Every instruction of the kit's payloads decodes to the mnemonic objdump
// gives it (objdump run without aliases).
TEST(CpuIsa, DecoderAgreesWithObjdumpOnTheKit) {
    // objdump keeps a few aliases even without them: theirs -> ours.
    const std::map<std::string, std::string> same = {
        {"sll", "nop"}, {"negu", "subu"}, {"dnegu", "dsubu"}, {"dli", "ori"}, {"li", "ori"}};
    int checked = 0;
    for (const char *name : {"alu", "branches", "calls", "memory", "muldiv", "timer", "bench", "fpmove"}) {
        std::ifstream in(std::string(QP7_FIXTURE_DIR) + "/mips/kit_" + name + ".dis");
        ASSERT_TRUE(in.good()) << name;
        std::string line;
        while (std::getline(in, line)) {
            unsigned addr, word;
            char mn[32];
            if (sscanf(line.c_str(), " %x: %8x %31s", &addr, &word, mn) != 3) continue;
            char text[96];
            cpu_disasm(addr, word, text, sizeof text);
            std::string mine(text);
            mine = mine.substr(0, mine.find(' '));
            std::string theirs(mn);
            if (mine == "nop" && word == 0) continue;
            auto alias = same.find(theirs);
            if (alias != same.end() && mine == alias->second) continue;
            EXPECT_EQ(mine, theirs) << name << " " << std::hex << addr << ": " << line;
            checked++;
        }
    }
    EXPECT_GT(checked, 500);
}

TEST(CpuIsa, DisassemblyOperands) {
    // Words taken from the kit's own code (objdump shows the same text).
    struct Case {
        uint32_t pc, word;
        const char *text;
    } cases[] = {
        {0x80000000, 0x27bdffe0, "addiu sp,sp,-32"},
        {0x80000000, 0x8fbf001c, "lw ra,28(sp)"},
        {0x80000104, 0x0c000040, "jal 0x80000100"},
        {0x80000010, 0x1480fffd, "bne a0,zero,0x80000008"},
        {0x80000000, 0x712a4002, "mul t0,t1,t2"},
        {0x80000000, 0x0007000d, "break 0x1c00"},
        {0x80000000, 0x3c0880f0, "lui t0,0x80f0"},
        {0x80000000, 0x40886000, "mtc0 t0,$12"},
    };
    for (const Case &c : cases) {
        char text[96];
        EXPECT_STREQ(cpu_disasm(c.pc, c.word, text, sizeof text), c.text);
    }
}

TEST(CpuIsa, CostsOfTheCostTable) {
    struct Case {
        uint32_t word;
        int cost;
    } cases[] = {
        {0x01090018, 4},   // mult t0,t1
        {0x01090019, 4},   // multu
        {0x712a4002, 4},   // mul
        {0x712a0000, 4},   // mad
        {0x0109001a, 36},  // div
        {0x0109001b, 36},  // divu
        {0x01095021, 1},   // addu
        {0x00000000, 1},   // nop
    };
    for (const Case &c : cases) EXPECT_EQ(cpu_op_info[cpu_decode(0, c.word).op].cost, c.cost) << std::hex << c.word;
}

// LWL/LWR and SWL/SWR at every byte offset against a plain byte copy.
TEST(CpuIsa, PartialWordAccessesAtEveryOffset) {
    const uint32_t base = 0x80100000;
    for (uint32_t k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        for (int i = 0; i < 16; i++) cpu_ram[0x100000 + i] = (uint8_t)(0xA0 + i);
        NullEnv e;
        cpu_gpr_set(4, base + 4 + k);
        cpu_gpr_set(8, 0x1111111111111111ull);
        // ulw t0, 0(a0): lwl t0, 0(a0); lwr t0, 3(a0)
        isa_LWL(e, CpuOperands{4, 8, 0, 0, 0});
        isa_LWR(e, CpuOperands{4, 8, 0, 0, 3});
        uint32_t want = (uint32_t)(0xA4 + k) << 24 | (uint32_t)(0xA5 + k) << 16 | (uint32_t)(0xA6 + k) << 8 | (0xA7 + k);
        EXPECT_EQ(cpu_gpr(8), (uint64_t)(int64_t)(int32_t)want);
        // usw t1, 0(a0)
        cpu_gpr_set32(9, 0x01020304);
        isa_SWL(e, CpuOperands{4, 9, 0, 0, 0});
        isa_SWR(e, CpuOperands{4, 9, 0, 0, 3});
        uint8_t got[16];
        memcpy(got, cpu_ram + 0x100000, 16);
        for (int i = 0; i < 16; i++) {
            int rel = i - 4 - (int)k;
            uint8_t w = rel >= 0 && rel < 4 ? (uint8_t)(rel + 1) : (uint8_t)(0xA0 + i);
            EXPECT_EQ(got[i], w) << i;
        }
    }
}

}  // namespace
