// Every instruction form of the H8/300H, in advanced and in normal mode: the
// rows of tests/fixtures/h8/forms.S, assembled by the Debian assembler for
// each mode, each run alone on the engine with its registers, CCR, PC,
// states and callback traffic checked. A form the decoder lacks is a failing
// row (the untranslated-code trap), and a list of the manual's mnemonics
// checks that the table leaves none out.
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "h8_testutil.h"

namespace {

struct FormRow {
    int line;
    std::string label, text;
    std::string before, mem, after, states, trace, end;
};

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<FormRow> read_rows() {
    std::vector<FormRow> rows;
    std::ifstream in(std::string(QP7_SOURCE_DIR) + "/tests/fixtures/h8/forms.S");
    std::regex row_re(R"(^(\w+):\s*([^;]*);(.*)$)");
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        std::smatch m;
        if (!std::regex_match(line, m, row_re)) continue;
        FormRow r;
        r.line = n;
        r.label = m[1];
        r.text = trim(m[2]);
        std::vector<std::string> f;
        std::string rest = m[3];
        for (size_t i = 0;;) {
            size_t j = rest.find('|', i);
            f.push_back(trim(rest.substr(i, j == std::string::npos ? j : j - i)));
            if (j == std::string::npos) break;
            i = j + 1;
        }
        f.resize(6);
        r.before = f[0];
        r.mem = f[1];
        r.after = f[2];
        r.states = f[3];
        r.trace = f[4];
        r.end = f[5];
        rows.push_back(r);
    }
    return rows;
}

// {a+b+...}: symbols (the fixture's and the extra ones) and hex numbers.
std::string expand(const H8Fixture &fx, const std::map<std::string, uint32_t> &extra, const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '{') {
            out += text[i];
            continue;
        }
        size_t j = text.find('}', i);
        std::string expr = text.substr(i + 1, j - i - 1);
        uint32_t v = 0;
        for (size_t a = 0; a <= expr.size();) {
            size_t b = expr.find('+', a);
            if (b == std::string::npos) b = expr.size();
            std::string term = expr.substr(a, b - a);
            auto e = extra.find(term);
            if (e != extra.end())
                v += e->second;
            else if (fx.syms.count(term))
                v += fx.syms.at(term);
            else
                v += (uint32_t)std::strtoul(term.c_str(), nullptr, 16);
            a = b + 1;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", (unsigned)v);
        out += buf;
        i = j;
    }
    return out;
}

std::string reg_dump(const H8Context &c) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "er0=%08X er1=%08X er2=%08X er3=%08X er4=%08X er5=%08X er6=%08X er7=%08X ccr=%02X",
                  c.er[0], c.er[1], c.er[2], c.er[3], c.er[4], c.er[5], c.er[6], c.er[7], c.ccr);
    return buf;
}

// The mnemonics of the H8/300H instruction set as the manual's tables list
// them, with their operand sizes.
const char *const kManualMnemonics[] = {
    "mov.b", "mov.w", "mov.l", "push.w", "push.l", "pop.w", "pop.l", "movfpe", "movtpe",
    "eepmov.b", "eepmov.w",
    "add.b", "add.w", "add.l", "addx", "adds", "inc.b", "inc.w", "inc.l", "daa",
    "sub.b", "sub.w", "sub.l", "subx", "subs", "dec.b", "dec.w", "dec.l", "das",
    "mulxu.b", "mulxu.w", "mulxs.b", "mulxs.w", "divxu.b", "divxu.w", "divxs.b", "divxs.w",
    "cmp.b", "cmp.w", "cmp.l", "neg.b", "neg.w", "neg.l", "exts.w", "exts.l", "extu.w", "extu.l",
    "and.b", "and.w", "and.l", "or.b", "or.w", "or.l", "xor.b", "xor.w", "xor.l", "not.b", "not.w", "not.l",
    "shal.b", "shal.w", "shal.l", "shar.b", "shar.w", "shar.l", "shll.b", "shll.w", "shll.l",
    "shlr.b", "shlr.w", "shlr.l", "rotl.b", "rotl.w", "rotl.l", "rotr.b", "rotr.w", "rotr.l",
    "rotxl.b", "rotxl.w", "rotxl.l", "rotxr.b", "rotxr.w", "rotxr.l",
    "bset", "bclr", "bnot", "btst", "bld", "bild", "bst", "bist",
    "band", "biand", "bor", "bior", "bxor", "bixor",
    "bra", "brn", "bhi", "bls", "bcc", "bcs", "bne", "beq", "bvc", "bvs", "bpl", "bmi", "bge", "blt", "bgt", "ble",
    "jmp", "bsr", "jsr", "rts", "rte", "trapa", "sleep", "nop",
    "ldc", "stc", "andc", "orc", "xorc",
};

TEST(H8Forms, EveryFormRunsAsTheManualSays) {
    std::vector<FormRow> rows = read_rows();
    ASSERT_FALSE(rows.empty());
    std::set<std::string> run_somewhere;
    for (int advanced : {1, 0}) {
        const char *mode = advanced ? "advanced" : "normal";
        H8Fixture fx = h8_load_fixture(advanced ? "forms_adv" : "forms_norm", advanced);
        ASSERT_TRUE(fx.ok) << mode;
        std::vector<uint32_t> addrs;
        for (const auto &s : fx.syms) addrs.push_back(s.second);
        std::sort(addrs.begin(), addrs.end());
        H8TestCode code(fx);
        std::set<std::string> mnemonics;

        for (const FormRow &r : rows) {
            if (!fx.syms.count(r.label)) continue;  // a row of the other mode
            SCOPED_TRACE(std::string(mode) + " mode, forms.S:" + std::to_string(r.line) + " " + r.text);
            run_somewhere.insert(r.label);
            mnemonics.insert(r.text.substr(0, r.text.find_first_of(" \t")));

            uint32_t pc = fx.sym(r.label);
            std::map<std::string, uint32_t> extra;
            extra["next"] = *std::upper_bound(addrs.begin(), addrs.end(), pc);
            extra["aa8"] = advanced ? 0xFFFF00 : 0xFF00;
            extra["aa16"] = advanced ? 0xFF0000 : 0;
            extra["stk"] = advanced ? 0x3FFC : 0x3FFE;
            std::string trace = r.trace;
            if (trace == "{ret}") trace = advanced ? "W16 3FFC=0 W16 3FFE={next}" : "W16 3FFE={next}";
            std::string st = r.states;
            size_t slash = st.find('/');
            if (slash != std::string::npos) st = advanced ? st.substr(0, slash) : st.substr(slash + 1);
            int states = std::atoi(st.c_str());

            H8Op op;
            H8Cost cost;
            int len = h8_decode(&fx.image[pc], (uint32_t)fx.image.size() - pc, pc, advanced, &op, &cost);
            ASSERT_GT(len, 0) << "the decoder does not know this form";
            EXPECT_EQ(op.states, h8_cost_states(cost));
            EXPECT_GE(cost.i, len / 2);
            ASSERT_TRUE(h8_code_extend(&code.code, pc));

            H8Context ctx;
            H8Flat mem;
            h8_flat_context(fx, &ctx, &mem);
            h8_apply_regs(fx, &ctx, expand(fx, extra, r.before));
            h8_apply_mem(fx, &mem, expand(fx, extra, r.mem));
            H8Context want = ctx;
            h8_apply_regs(fx, &want, expand(fx, extra, r.after));
            mem.record = true;
            ctx.pc = pc;
            ctx.states = 1000;
            ctx.budget = 1;  // one instruction
            h8_code_run(&code.code, &ctx);

            ASSERT_EQ(ctx.sleeping, 0) << "stopped at the untranslated-code trap at " << std::hex << ctx.pc;
            EXPECT_EQ(reg_dump(ctx), reg_dump(want));
            uint32_t end = r.end.empty() ? extra["next"] : fx.sym(r.end);
            EXPECT_EQ(ctx.pc, end);
            EXPECT_EQ(ctx.states - 1000, states);
            EXPECT_EQ(ctx.budget, 1 - states);
            EXPECT_EQ(h8_flat_trace(&mem), expand(fx, extra, trace));
        }
        for (const char *m : kManualMnemonics) EXPECT_TRUE(mnemonics.count(m)) << mode << " mode has no row of " << m;
    }
    for (const FormRow &r : rows) EXPECT_TRUE(run_somewhere.count(r.label)) << "row " << r.label << " ran in no mode";
}

}  // namespace
