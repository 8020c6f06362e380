// Every instruction form of the H8/300H, in advanced and in normal mode: the
// rows of tests/fixtures/h8/forms.S, assembled by the Debian assembler for
// each mode, each run alone on the engine with its registers, CCR, PC,
// states and callback traffic checked. A form the decoder lacks is a failing
// row (the untranslated-code trap), and the list of the manual's forms
// checks that the table leaves none out.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>

#include "h8_testutil.h"

namespace {

// One row of forms.S as text. The fields after the instruction keep their {...} expressions,
// because symbols and base addresses differ between the modes and are filled in by expand for each
// run.
struct FormRow {
    int line;
    std::string label, text;
    std::string before, mem, after, states, trace, end;
};

std::string trim(const std::string &s) {
    // For a blank string the first search finds nothing and the result is empty. Otherwise the
    // second search cannot fail either, so b is valid.
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<FormRow> read_rows() {
    std::vector<FormRow> rows;
    std::ifstream in(std::string(QP7_SOURCE_DIR) + "/tests/fixtures/h8/forms.S");
    // A row is a label, a colon, the instruction, a semicolon and the expected values. Any other
    // line of the source is passed over, so an instruction without the semicolon part is not a
    // row.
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
        // Splits at each bar and keeps empty fields, since the meaning of a field depends on its
        // position. The last field has no bar after it and takes the rest of the line.
        for (size_t i = 0;;) {
            size_t j = rest.find('|', i);
            f.push_back(trim(rest.substr(i, j == std::string::npos ? j : j - i)));
            if (j == std::string::npos) break;
            i = j + 1;
        }
        // Trailing fields may be left out of a row. They become empty strings here, so the six
        // reads below stay in range.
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
        // Adds up the terms between plus signs. With next at 1234, {next+2} becomes 1236.
        for (size_t a = 0; a <= expr.size();) {
            size_t b = expr.find('+', a);
            if (b == std::string::npos) b = expr.size();
            std::string term = expr.substr(a, b - a);
            // The extra names come first, then the fixture's symbols, and only what is neither is
            // read as hex. A symbol spelt with hex letters is therefore still taken as a symbol.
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
        // Upper-case hex without leading zeros, the way the access trace writes its numbers, so
        // the expanded text can be compared with it directly.
        std::snprintf(buf, sizeof buf, "%X", (unsigned)v);
        out += buf;
        // Moves to the closing brace; the loop's own increment then steps past it.
        i = j;
    }
    return out;
}

// Registers are compared as one line of text, so a failure shows the whole register set on both
// sides and not just the first difference.
std::string reg_dump(const H8Context &c) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "er0=%08X er1=%08X er2=%08X er3=%08X er4=%08X er5=%08X er6=%08X er7=%08X ccr=%02X",
                  c.er[0], c.er[1], c.er[2], c.er[3], c.er[4], c.er[5], c.er[6], c.er[7], c.ccr);
    return buf;
}

// The operand shape of a row: "mov.b @(d16,er),r8" for
// "mov.b @(0x10:16,er2),r1l".
std::string operand_shape(const std::string &op) {
    // Each pattern must match the whole operand and the first match wins, so the order matters: an
    // immediate with a size, such as #1:8, would also fit the d8 pattern and has to be caught by
    // the # entry before it. The table is static so the patterns are compiled once.
    static const std::vector<std::pair<std::regex, const char *>> shapes = {
        {std::regex(R"(ccr)"), "ccr"},
        {std::regex(R"(r[0-7][hl])"), "r8"},
        {std::regex(R"([re][0-7])"), "r16"},
        {std::regex(R"(er[0-7])"), "r32"},
        {std::regex(R"(#.*)"), "#"},
        {std::regex(R"(@er[0-7])"), "@er"},
        {std::regex(R"(@er[0-7]\+)"), "@er+"},
        {std::regex(R"(@-er[0-7])"), "@-er"},
        {std::regex(R"(@\(.*:16,er[0-7]\))"), "@(d16,er)"},
        {std::regex(R"(@\(.*:24,er[0-7]\))"), "@(d24,er)"},
        {std::regex(R"(@@.*:8)"), "@@aa8"},
        {std::regex(R"(@[^@].*:8)"), "@aa8"},
        {std::regex(R"(@.*:16)"), "@aa16"},
        {std::regex(R"(@.*:24)"), "@aa24"},
        {std::regex(R"([^@].*:8)"), "d8"},
        {std::regex(R"([^@].*:16)"), "d16"},
    };
    for (const auto &s : shapes)
        if (std::regex_match(op, s.first)) return s.second;
    // An operand of no known shape keeps its text behind a question mark. Such a form is not in
    // manual_forms, so the test reports it instead of dropping it.
    return "?" + op;
}

std::string row_shape(const std::string &text) {
    size_t sp = text.find_first_of(" \t");
    std::string out = text.substr(0, sp);
    // An instruction without operands, such as rts, is its own shape.
    if (sp == std::string::npos) return out;
    std::string ops = trim(text.substr(sp));
    int depth = 0;
    std::string cur, sep = " ";
    // The added comma closes the last operand, so it needs no separate step after the loop.
    for (char ch : ops + ",") {
        if (ch == '(') depth++;
        if (ch == ')') depth--;
        // Only a comma outside parentheses separates operands. In "@(0x10:16,er2),r1l" the first
        // comma is at depth 1 and stays in the operand, and the second one ends it.
        if (ch == ',' && depth == 0) {
            out += sep + operand_shape(trim(cur));
            sep = ",";
            cur.clear();
        } else {
            cur += ch;
        }
    }
    return out;
}

// Every form of the H8/300H instruction set, each operand size and
// addressing mode, as the manual's instruction tables list them.
std::set<std::string> manual_forms() {
    std::set<std::string> f;
    const char *reg[3] = {"r8", "r16", "r32"}, *sz[3] = {"b", "w", "l"};
    // The index s runs over byte, word and long, so a plain test of s below means "not the byte
    // size".
    for (int s = 0; s < 3; s++) {
        std::string m = std::string("mov.") + sz[s] + " ", r = reg[s];
        for (const char *ea : {"@er", "@(d16,er)", "@(d24,er)", "@aa16", "@aa24"}) {
            f.insert(m + ea + "," + r);
            f.insert(m + r + "," + ea);
        }
        f.insert(m + r + "," + r);
        f.insert(m + "#," + r);
        f.insert(m + "@er+," + r);
        f.insert(m + r + ",@-er");
        for (const char *op : {"add", "cmp", "and", "or", "xor"}) {
            f.insert(std::string(op) + "." + sz[s] + " #," + r);
            f.insert(std::string(op) + "." + sz[s] + " " + r + "," + r);
        }
        f.insert(std::string("sub.") + sz[s] + " " + r + "," + r);
        // There is no byte-sized subtraction of an immediate, so a row for one would be reported
        // as no form.
        if (s) f.insert(std::string("sub.") + sz[s] + " #," + r);
        for (const char *op : {"neg", "not"}) f.insert(std::string(op) + "." + sz[s] + " " + r);
        for (const char *op : {"shal", "shar", "shll", "shlr", "rotl", "rotr", "rotxl", "rotxr"})
            f.insert(std::string(op) + "." + sz[s] + " " + r);
        // The byte forms take the register alone, while the word and long forms also name the
        // amount as an immediate.
        for (const char *op : {"inc", "dec"}) f.insert(std::string(op) + "." + sz[s] + (s ? " #," : " ") + r);
        if (s) {
            for (const char *op : {"exts", "extu"}) f.insert(std::string(op) + "." + sz[s] + " " + r);
            for (const char *op : {"push", "pop"}) f.insert(std::string(op) + "." + sz[s] + " " + r);
        }
    }
    f.insert("mov.b @aa8,r8");
    f.insert("mov.b r8,@aa8");
    f.insert("movfpe @aa16,r8");
    f.insert("movtpe r8,@aa16");
    f.insert("eepmov.b");
    f.insert("eepmov.w");
    for (const char *op : {"addx", "subx"}) {
        f.insert(std::string(op) + " #,r8");
        f.insert(std::string(op) + " r8,r8");
    }
    f.insert("adds #,r32");
    f.insert("subs #,r32");
    f.insert("daa r8");
    f.insert("das r8");
    // The wide operand, product or dividend, is twice the size of the other: a byte operation
    // pairs r8 with r16 and a word operation pairs r16 with r32.
    for (const char *op : {"mulxu", "mulxs", "divxu", "divxs"}) {
        f.insert(std::string(op) + ".b r8,r16");
        f.insert(std::string(op) + ".w r16,r32");
    }
    for (const char *op : {"bset", "bclr", "bnot", "btst"})
        for (const char *ea : {"r8", "@er", "@aa8"}) {
            f.insert(std::string(op) + " #," + ea);
            f.insert(std::string(op) + " r8," + ea);
        }
    for (const char *op : {"bld", "bild", "bst", "bist", "band", "biand", "bor", "bior", "bxor", "bixor"})
        for (const char *ea : {"r8", "@er", "@aa8"}) f.insert(std::string(op) + " #," + ea);
    for (const char *op : {"bra", "brn", "bhi", "bls", "bcc", "bcs", "bne", "beq", "bvc", "bvs", "bpl", "bmi", "bge",
                           "blt", "bgt", "ble", "bsr"}) {
        f.insert(std::string(op) + " d8");
        f.insert(std::string(op) + " d16");
    }
    for (const char *op : {"jmp", "jsr"})
        for (const char *ea : {"@er", "@aa24", "@@aa8"}) f.insert(std::string(op) + " " + ea);
    for (const char *op : {"rts", "rte", "sleep", "nop"}) f.insert(op);
    f.insert("trapa #");
    for (const char *ea : {"#", "r8", "@er", "@(d16,er)", "@(d24,er)", "@er+", "@aa16", "@aa24"})
        f.insert(std::string("ldc ") + ea + ",ccr");
    // Not the mirror image of the ldc list: a store has no immediate form, and it uses
    // pre-decrement where the load uses post-increment.
    for (const char *ea : {"r8", "@er", "@(d16,er)", "@(d24,er)", "@-er", "@aa16", "@aa24"})
        f.insert(std::string("stc ccr,") + ea);
    for (const char *op : {"andc", "orc", "xorc"}) f.insert(std::string(op) + " #,ccr");
    return f;
}

TEST(H8Forms, EveryFormRunsAsTheManualSays) {
    std::vector<FormRow> rows = read_rows();
    ASSERT_FALSE(rows.empty());
    // Collected over both modes, because a row may exist in only one of them. A label found in
    // neither symbol table would otherwise be skipped twice without notice.
    std::set<std::string> run_somewhere;
    for (int advanced : {1, 0}) {
        const char *mode = advanced ? "advanced" : "normal";
        H8Fixture fx = h8_load_fixture(advanced ? "forms_adv" : "forms_norm", advanced);
        ASSERT_TRUE(fx.ok) << mode;
        // The sorted symbol addresses let each row find where the following label starts.
        std::vector<uint32_t> addrs;
        for (const auto &s : fx.syms) addrs.push_back(s.second);
        std::sort(addrs.begin(), addrs.end());
        H8TestCode code(fx);
        std::set<std::string> forms;

        for (const FormRow &r : rows) {
            if (!fx.syms.count(r.label)) continue;  // a row of the other mode
            SCOPED_TRACE(std::string(mode) + " mode, forms.S:" + std::to_string(r.line) + " " + r.text);
            run_somewhere.insert(r.label);
            forms.insert(row_shape(r.text));

            uint32_t pc = fx.sym(r.label);
            std::map<std::string, uint32_t> extra;
            // The first symbol strictly above this row's address. It is where the instruction is
            // expected to end, and it serves as the expected pc when the row names no other.
            extra["next"] = *std::upper_bound(addrs.begin(), addrs.end(), pc);
            // Bases for the short absolute addresses. In advanced mode an 8-bit address lies in
            // the last 256 bytes of the 16 MiB space, and a 16-bit one with its top bit set is
            // extended with FF; in normal mode everything stays within 16 bits.
            extra["aa8"] = advanced ? 0xFFFF00 : 0xFF00;
            extra["aa16"] = advanced ? 0xFF0000 : 0;
            extra["stk"] = advanced ? 0x3FFC : 0x3FFE;
            std::string trace = r.trace;
            // Must come before expand, since the replacement itself contains {next}. An advanced
            // return address is pushed as two words, a normal one as a single word.
            if (trace == "{ret}") trace = advanced ? "W16 3FFC=0 W16 3FFE={next}" : "W16 3FFE={next}";
            std::string st = r.states;
            size_t slash = st.find('/');
            // A row whose cost depends on the mode gives both, advanced first: "8/6" means 8
            // states in advanced and 6 in normal mode.
            if (slash != std::string::npos) st = advanced ? st.substr(0, slash) : st.substr(slash + 1);
            int states = std::atoi(st.c_str());

            H8Op op;
            H8Cost cost;
            // The decoder is also called directly, so a form it lacks is reported as such before
            // the run could end in the trap.
            int len = h8_decode(&fx.image[pc], (uint32_t)fx.image.size() - pc, pc, advanced, &op, &cost);
            ASSERT_GT(len, 0) << "the decoder does not know this form";
            EXPECT_EQ(op.states, h8_cost_states(cost));
            // The cost breakdown must count at least one cost.i for each instruction word, so a
            // 6-byte instruction needs 3 or more.
            EXPECT_GE(cost.i, len / 2);
            ASSERT_TRUE(h8_code_extend(&code.code, pc));

            H8Context ctx;
            H8Flat mem;
            h8_flat_context(fx, &ctx, &mem);
            h8_apply_regs(fx, &ctx, expand(fx, extra, r.before));
            h8_apply_mem(fx, &mem, expand(fx, extra, r.mem));
            // The expectation starts as a copy of the prepared registers, and the row's after
            // field overrides only what it names. Every register it leaves out, and the CCR, must
            // therefore come through unchanged.
            H8Context want = ctx;
            h8_apply_regs(fx, &want, expand(fx, extra, r.after));
            // Switched on after the set-up, so the trace compared below begins with the
            // instruction's own accesses.
            mem.record = true;
            ctx.pc = pc;
            ctx.states = 1000;
            // Any instruction brings a budget of 1 to zero or below, which ends the run after
            // exactly one. One of 2 states leaves -1.
            ctx.budget = 1;  // one instruction
            h8_code_run(&code.code, &ctx);

            // The trap sets the sleeping flag, while the SLEEP instruction leaves it at 0, so the
            // flag identifies a missing form even in the row for sleep.
            ASSERT_EQ(ctx.sleeping, 0) << "stopped at the untranslated-code trap at " << std::hex << ctx.pc;
            EXPECT_EQ(reg_dump(ctx), reg_dump(want));
            uint32_t end = r.end.empty() ? extra["next"] : fx.sym(r.end);
            EXPECT_EQ(ctx.pc, end);
            EXPECT_EQ(ctx.states - 1000, states);
            EXPECT_EQ(ctx.budget, 1 - states);
            EXPECT_EQ(h8_flat_trace(&mem), expand(fx, extra, trace));
        }
        // The two loops check in opposite directions: the first finds forms without a row, the
        // second finds rows whose shape is misspelt or does not exist.
        for (const std::string &m : manual_forms()) EXPECT_TRUE(forms.count(m)) << mode << " mode has no row of " << m;
        for (const std::string &m : forms) EXPECT_TRUE(manual_forms().count(m)) << "a row of " << m << " is no form";
    }
    for (const FormRow &r : rows) EXPECT_TRUE(run_somewhere.count(r.label)) << "row " << r.label << " ran in no mode";
}

// The disassembler's reading of opcodes.bin: for each address where a line
// starts, the instruction's length in bytes and its text (".word" for bytes
// it knows no instruction for).
struct Listing {
    // Keyed by the address of the instruction's first byte; continuation lines add to the length
    // and get no entry of their own.
    std::map<uint32_t, std::pair<int, std::string>> at;
};

Listing read_listing(const std::string &path) {
    Listing l;
    std::ifstream in(path);
    std::string line;
    uint32_t last = 0;
    bool have = false;
    while (std::getline(in, line)) {
        // "   c00c0:\t01 00 69 10 \tmov.l\t@er1,er0", or a continuation
        // line with bytes only.
        size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        size_t i = line.find_first_not_of(' ');
        if (i >= colon) continue;
        char *endp;
        uint32_t a = (uint32_t)std::strtoul(line.c_str() + i, &endp, 16);
        // The hex number must end exactly at the colon. This rejects headings and other lines that
        // merely contain a colon and a tab.
        if (endp != line.c_str() + colon) continue;
        size_t tab = line.find('\t', colon + 2);
        std::string bytes = line.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
        int n = 0;
        // Counts a byte at its last hex digit, the one followed by a space or the end: "01 00 69
        // 10 " gives 4.
        for (size_t k = 0; k < bytes.size(); k++)
            if (std::isxdigit((unsigned char)bytes[k]) && (k + 1 == bytes.size() || bytes[k + 1] == ' ')) n++;
        // A line without instruction text continues the one before, so its bytes are added to that
        // length. The have flag guards against such a line coming before any instruction.
        if (tab == std::string::npos || trim(line.substr(tab + 1)).empty()) {
            if (have) l.at[last].first += n;
            continue;
        }
        l.at[a] = {n, trim(line.substr(tab + 1))};
        last = a;
        have = true;
    }
    return l;
}

// Every encoding the decoder takes for an instruction is one the Debian
// disassembler reads as an instruction of the same length, over every first
// word and the later words of the longer forms (tests/fixtures/h8/
// opcodes.s). The disassembler also knows the later H8S and H8SX codes, so
// the comparison runs one way. A relative branch to an odd address is
// decoded (its target traps at run time) where the disassembler refuses it.
TEST(H8Forms, DecoderTakesOnlyWhatTheDisassemblerKnows) {
    std::string base = std::string(QP7_FIXTURE_DIR) + "/h8/opcodes";
    std::ifstream bin(base + ".bin", std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    // The image is a row of 12-byte slots, each holding one encoding to try. The next check asks
    // for more slots than there are 16-bit first words.
    ASSERT_EQ(image.size() % 12, 0u);
    ASSERT_GT(image.size(), 65536u * 12);
    Listing l = read_listing(base + ".dis");
    ASSERT_FALSE(l.at.empty());
    int taken = 0;
    for (uint32_t a = 0; a < image.size(); a += 12) {
        for (int advanced : {1, 0}) {
            H8Op op;
            // Each slot is decoded as if it stood at 0x1000, and the decoder may look no further
            // than the slot's 12 bytes. No cost breakdown is asked for here.
            int len = h8_decode(&image[a], 12, 0x1000, advanced, &op, nullptr);
            // A length of 0 means the decoder refuses the encoding, which is not an error here
            // even if the disassembler can read it.
            if (!len) continue;
            taken++;
            if ((op.kind == H8K_BRA || op.kind == H8K_BCC || op.kind == H8K_NOP || op.kind == H8K_JSR) &&
                (op.imm & 1))
                continue;
            // A slot without an entry of its own fails with a length of -1, except the all-zero
            // slot at address 0. That one is taken as a 2-byte nop.
            auto it = l.at.find(a);
            // An all-zero slot is inside the listing's "..." run: NOP.
            int dlen = it == l.at.end() ? (a == 0 ? 2 : -1) : it->second.first;
            std::string text = it == l.at.end() ? "nop" : it->second.second;
            bool known = dlen > 0 && text.rfind(".word", 0) != 0;
            char hex[40];
            std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X %02X %02X", image[a], image[a + 1], image[a + 2],
                          image[a + 3], image[a + 4], image[a + 5]);
            EXPECT_TRUE(known && dlen == len)
                << hex << (advanced ? " advanced" : " normal") << ": the decoder takes " << len
                << " bytes, the disassembler reads \"" << text << "\" of " << dlen;
        }
    }
    // Without this, a decoder that refused everything would pass, since no slot would be compared
    // at all.
    EXPECT_GT(taken, 0);
}

}  // namespace
