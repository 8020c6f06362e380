// Assembled instruction snippets run on the engine, per instruction group and
// in both modes: registers, CCR, PC, states and the exact callback traffic.
#include "h8_testutil.h"

namespace {

// One row describes one run: the state to start from, the code to run, and everything that may
// differ afterwards. The numbers inside the strings are hexadecimal, while states is a plain
// decimal count. Registers, memory and traffic are written as text and turned into values by the
// helpers, which also replace a label in braces with its address in the fixture, so rows do not
// depend on where the assembler placed the code.
struct Snip {
    // Only the exact name snip_adv selects advanced mode. The name must also start with a prefix
    // of five characters, because snip_name skips that many to build the test name.
    const char *fixture;  // snip_adv (advanced), snip_norm, snip_h8300 (normal)
    // A snippet may hold several instructions. t_push_pop_w pushes and then pops, so its 12 states
    // and its write followed by a read cover both, and ER7 is back at 0x4000 and needs no mention
    // in expect. The same label may serve several rows with different starting registers.
    const char *label;    // first instruction
    // Rows for conditional branches name the exit they want. t_beq with ccr=04 (Z set) must stop
    // at t_beq_t, and with ccr=0b, where every low flag but Z is set, at t_beq_f. Both exits cost
    // 4 states, so only pc tells them apart.
    const char *end;      // where pc must stop; null: <label>_end
    // A name such as er1 sets all 32 bits, while r1h or r2l sets one byte and keeps the rest. A
    // value can be a sum with a label: er1=ab000000+{t_jmpr_end} puts a stray top byte above the
    // 24-bit target, and the row passes only if the jump ignores it.
    const char *init;     // registers before (all 0, ER7 0x4000, CCR 0)
    // Each item is address:bytes:value, stored high byte first: 2000:4:12345678 is later read as
    // 1234 at 2000 and 5678 at 2002. Memory that is not listed reads as 0 in these rows. For t_rte
    // the item 3ffc:4:85000000+{t_rte_end} builds the stack frame, with CCR in the top byte and
    // the return address below it.
    const char *mem;      // memory before (flat memory, the image at 0)
    // Laid over init, so a register left out must come through unchanged, and so must CCR.
    // Example, t_add_b: er1=7808 adds 78 and 08 to give 80 in r1h. The sum carries out of bit 3
    // (H, 20), is negative (N, 08) and overflows the signed range (V, 02) but has no carry out of
    // bit 7, hence ccr=2a. The low byte 08 is not listed and must stay.
    const char *expect;   // registers that change
    // Used twice, as the budget handed to the engine and as the exact cost expected. The mode
    // matters: t_bsr takes 8 states because it pushes a 32-bit return address as two words, while
    // n_bsr pushes one word and takes 6.
    int states;
    // Each entry is R or W with the width, then address=value without leading zeros. Instruction
    // fetches do not appear, so a register-only snippet has an empty trace. A 32-bit transfer
    // shows as two 16-bit ones, high word first. Bit instructions that modify memory show a read
    // and a write even if the byte stays the same, as in n_bits with R8 2000=0 W8 2000=0.
    const char *trace;    // callback traffic, in order
};

// Many rows sit on an edge of the address or number range. In normal mode addresses are cut to 16
// bits, but registers are not treated alike: in m_mov_l_dec the pre-decrement takes er4 from
// 12340002 to 1233fffe, borrowing from the high half, and writes at FFFE and then 0. The call in
// m_jsrr takes er7 from 50000 to 5fffe, keeping the high half. A change to the stack or address
// code has to preserve both behaviours.
const Snip kSnips[] = {
    // ---- advanced mode: data movement ----
    {"snip_adv", "t_mov_b_rr", nullptr, "er1=8000 ccr=03", "", "r2l=80 ccr=09", 2, ""},
    {"snip_adv", "t_mov_w_imm", nullptr, "er3=12345678", "", "er3=5678 ccr=04", 4, ""},
    {"snip_adv", "t_mov_l_imm", nullptr, "", "", "er4=80000000 ccr=08", 6, ""},
    {"snip_adv", "t_mov_l_rr", nullptr, "er4=7fffffff ccr=0a", "", "er5=7fffffff ccr=00", 2, ""},
    {"snip_adv", "t_mov_b_ind", nullptr, "er1=12002000", "2000:1:a5", "r0l=a5 ccr=08", 4, "R8 2000=A5"},
    {"snip_adv", "t_mov_w_ind_st", nullptr, "er2=1234 er3=2001", "", "", 4, "W16 2000=1234"},
    {"snip_adv", "t_mov_l_ind", nullptr, "er3=2000", "2000:4:12345678", "er4=12345678", 8,
     "R16 2000=1234 R16 2002=5678"},
    {"snip_adv", "t_mov_l_ind_st", nullptr, "er3=2000 er4=89abcdef", "", "ccr=08", 8,
     "W16 2000=89AB W16 2002=CDEF"},
    {"snip_adv", "t_mov_b_d16", nullptr, "er0=ff00 er1=2002 ccr=01", "", "er0=0 ccr=05", 6, "R8 2000=0"},
    {"snip_adv", "t_mov_w_d16_wrap", nullptr, "er1=2", "fffffe:2:8001", "er0=8001 ccr=08", 6, "R16 FFFFFE=8001"},
    {"snip_adv", "t_mov_w_d24_st", nullptr, "er0=beef er2=2000", "", "ccr=08", 10, "W16 12000=BEEF"},
    {"snip_adv", "t_mov_l_d16_st", nullptr, "er1=01020304 er2=2000", "", "", 10, "W16 2004=102 W16 2006=304"},
    {"snip_adv", "t_mov_l_d24", nullptr, "er2=2000 er3=ffffffff", "", "er3=0 ccr=04", 14,
     "R16 2100=0 R16 2102=0"},
    {"snip_adv", "t_mov_b_inc", nullptr, "er2=2000", "2000:1:7f", "er2=2001 r3l=7f", 6, "R8 2000=7F"},
    {"snip_adv", "t_mov_w_inc", nullptr, "er2=fffffe", "fffffe:2:1", "er2=1000000 r3=1", 6, "R16 FFFFFE=1"},
    {"snip_adv", "t_mov_l_dec", nullptr, "er2=2008 er3=cafebabe", "", "er2=2004 ccr=08", 10,
     "W16 2004=CAFE W16 2006=BABE"},
    {"snip_adv", "t_mov_b_dec", nullptr, "er2=2001 ccr=08", "", "er2=2000 ccr=04", 6, "W8 2000=0"},
    {"snip_adv", "t_push_pop_w", nullptr, "er1=8001", "", "er2=8001 ccr=08", 12, "W16 3FFE=8001 R16 3FFE=8001"},
    {"snip_adv", "t_push_pop_l", nullptr, "er1=12345678", "", "er2=12345678", 20,
     "W16 3FFC=1234 W16 3FFE=5678 R16 3FFC=1234 R16 3FFE=5678"},
    {"snip_adv", "t_mov_aa8", nullptr, "", "ffff20:1:1", "r1l=1", 8, "R8 FFFF20=1 W8 FFFF21=1"},
    {"snip_adv", "t_mov_aa16", nullptr, "", "ff8000:2:8000", "r1=8000 ccr=08", 12,
     "R16 FF8000=8000 W16 7FFE=8000"},
    {"snip_adv", "t_mov_aa24", nullptr, "er0=5 er1=1200", "", "er0=0 ccr=04", 20,
     "W8 123456=12 R16 2000=0 R16 2002=0"},
    {"snip_adv", "t_mov_l_aa16", nullptr, "er0=1", "", "", 10, "W16 FF8000=0 W16 FF8002=1"},

    // ---- advanced mode: arithmetic and logic ----
    {"snip_adv", "t_add_b", nullptr, "er1=7808", "", "r1h=80 ccr=2a", 2, ""},
    {"snip_adv", "t_add_b_imm", nullptr, "er0=ff", "", "r0l=0 ccr=25", 2, ""},
    {"snip_adv", "t_add_w_imm", nullptr, "er2=f000", "", "er2=0 ccr=05", 4, ""},
    {"snip_adv", "t_add_w_rr", nullptr, "er1=08000800", "", "er1=08001000 ccr=20", 2, ""},
    {"snip_adv", "t_add_l_imm", nullptr, "er0=7fffffff", "", "er0=80000000 ccr=2a", 6, ""},
    {"snip_adv", "t_add_l_rr", nullptr, "er1=80000000 er2=80000000", "", "er2=0 ccr=07", 2, ""},
    {"snip_adv", "t_sub_b", nullptr, "er0=0110", "", "r0l=0f ccr=20", 2, ""},
    {"snip_adv", "t_sub_w_imm", nullptr, "er3=8000", "", "er3=7fff ccr=22", 4, ""},
    {"snip_adv", "t_sub_l_rr", nullptr, "er1=1", "", "er2=ffffffff ccr=29", 2, ""},
    {"snip_adv", "t_sub_l_imm", nullptr, "er2=10 ccr=08", "", "er2=0 ccr=04", 6, ""},
    {"snip_adv", "t_cmp_b_imm", nullptr, "er2=7f", "", "ccr=0b", 2, ""},
    {"snip_adv", "t_cmp_w_rr", nullptr, "er1=1234 er2=1234", "", "ccr=04", 2, ""},
    {"snip_adv", "t_cmp_l_imm", nullptr, "er3=12345678", "", "ccr=04", 6, ""},
    {"snip_adv", "t_and_b_imm", nullptr, "er1=f0 ccr=23", "", "r1l=0 ccr=25", 2, ""},
    {"snip_adv", "t_or_w_imm", nullptr, "er1=1", "", "er1=8001 ccr=08", 4, ""},
    {"snip_adv", "t_xor_l_rr", nullptr, "er1=55", "", "er1=0 ccr=04", 4, ""},
    {"snip_adv", "t_and_l_imm", nullptr, "er2=12345678", "", "er2=12340000", 6, ""},
    {"snip_adv", "t_and_l_rr", nullptr, "er3=ff00ff00 er4=f0f0f0f0", "", "er4=f000f000 ccr=08", 4, ""},
    {"snip_adv", "t_or_b_rr", nullptr, "er1=0f30 er2=ff00ffff", "", "er1=0f3f er2=ff00f000 ccr=08", 6, ""},
    {"snip_adv", "t_addx_imm", nullptr, "er0=ff ccr=05", "", "r0l=0 ccr=25", 2, ""},
    {"snip_adv", "t_addx_rr", nullptr, "er1=0101 ccr=04", "", "r1l=2 ccr=00", 2, ""},
    {"snip_adv", "t_subx_imm", nullptr, "er0=1 ccr=01", "", "r0l=ff ccr=29", 2, ""},
    {"snip_adv", "t_neg", nullptr, "er0=80 er1=1", "", "er1=ffff ccr=04", 6, ""},
    {"snip_adv", "t_not", nullptr, "er0=ff00 er2=00ff0000 ccr=03", "", "er0=0 er1=ffffffff er2=ff000000 ccr=09",
     6, ""},
    {"snip_adv", "t_adds", nullptr, "er1=fffffffe er3=5 ccr=0f", "", "er1=2 er2=ffffffff er3=7", 6, ""},
    {"snip_adv", "t_inc", nullptr, "er0=7f ccr=21", "", "r0l=80 ccr=2b", 2, ""},
    {"snip_adv", "t_inc_wl", nullptr, "er1=ffff er2=ffffffff", "", "er1=1 er2=0 ccr=04", 4, ""},
    {"snip_adv", "t_dec_b", nullptr, "er0=8000", "", "r0h=7f ccr=02", 2, ""},
    {"snip_adv", "t_dec_w", nullptr, "er1=00010000", "", "er1=ffff0000 ccr=08", 2, ""},
    {"snip_adv", "t_dec_l", nullptr, "er3=1", "", "er3=0 ccr=04", 2, ""},
    {"snip_adv", "t_exts_w", nullptr, "er1=0080", "", "er1=ff80 ccr=08", 2, ""},
    {"snip_adv", "t_ext", nullptr, "er2=12347fff er3=1280 er4=ffff8000 ccr=0a", "",
     "er2=7fff er3=80 er4=8000 ccr=00", 6, ""},
    {"snip_adv", "t_daa", nullptr, "er0=9a", "", "r0l=0 ccr=05", 2, ""},
    {"snip_adv", "t_daa_h", nullptr, "er0=1500 ccr=20", "", "r0h=1b", 2, ""},
    {"snip_adv", "t_das", nullptr, "er1=0f ccr=20", "", "r1l=9", 2, ""},
    {"snip_adv", "t_mulxu_b", nullptr, "er0=1000 er1=20", "", "er1=200", 14, ""},
    {"snip_adv", "t_mulxu_w", nullptr, "er2=ffff er3=1234ffff", "", "er3=fffe0001", 22, ""},
    {"snip_adv", "t_mulxs_b", nullptr, "er0=ff00 er1=2", "", "er1=fffe ccr=08", 16, ""},
    {"snip_adv", "t_mulxs_w", nullptr, "er2=8000 er3=8000 ccr=04", "", "er3=40000000 ccr=00", 24, ""},
    {"snip_adv", "t_divxu_b", nullptr, "er0=1000 er1=0107", "", "er1=0710", 14, ""},
    {"snip_adv", "t_divxu_b", nullptr, "er1=0107", "", "ccr=04", 14, ""},  // divisor 0: only Z
    {"snip_adv", "t_divxu_w", nullptr, "er2=2 er3=00010005", "", "er3=00018002", 22, ""},
    {"snip_adv", "t_divxs_b", nullptr, "er0=0200 er1=fff9", "", "er1=fffd ccr=08", 16, ""},
    {"snip_adv", "t_divxs_w", nullptr, "er2=fff9 er3=64", "", "er3=0002fff2 ccr=08", 24, ""},

    // ---- advanced mode: bit operations ----
    {"snip_adv", "t_bset_r", nullptr, "er0=ff00 er1=0f", "", "er0=7f08 er2=1 ccr=04", 8, ""},
    {"snip_adv", "t_bld_bst", nullptr, "er0=02", "", "er0=8002 ccr=01", 4, ""},
    {"snip_adv", "t_bit_chain", nullptr, "er0=02", "", "ccr=01", 16, ""},
    {"snip_adv", "t_bit_ind", nullptr, "er1=1 er2=2000 ccr=04", "", "ccr=00", 22,
     "R8 2000=0 W8 2000=2 R8 2000=2 R8 2000=2 W8 2000=0"},
    {"snip_adv", "t_bit_abs", nullptr, "er1=0700", "", "ccr=01", 28,
     "R8 FFFF10=0 W8 FFFF10=80 R8 FFFF10=80 R8 FFFF10=80 W8 FFFF10=80 R8 FFFF10=80"},
    {"snip_adv", "t_bitmem_rest", nullptr, "er1=0500 er2=2000", "2000:1:1", "", 28,
     "R8 2000=1 R8 FFFF10=0 R8 2000=1 W8 2000=1 R8 2000=1 W8 2000=21"},

    // ---- advanced mode: shifts and rotates ----
    {"snip_adv", "t_shift_b", nullptr, "er0=4081", "", "er0=8002 ccr=0a", 4, ""},
    {"snip_adv", "t_shlr_w", nullptr, "er1=1", "", "er1=0 ccr=05", 2, ""},
    {"snip_adv", "t_shar_w", nullptr, "er1=80010000", "", "er1=c0000000 ccr=09", 2, ""},
    {"snip_adv", "t_rotxl_l", nullptr, "er2=80000000 ccr=01", "", "er2=1 ccr=01", 2, ""},
    {"snip_adv", "t_rotl_b", nullptr, "er3=80", "", "r3l=1 ccr=01", 2, ""},
    {"snip_adv", "t_rotxr_b", nullptr, "er3=0100", "", "r3h=0 ccr=05", 2, ""},
    {"snip_adv", "t_rotr_l", nullptr, "er4=1", "", "er4=80000000 ccr=09", 2, ""},
    {"snip_adv", "t_shift_l", nullptr, "er1=80000001 er2=80000002 er3=3 er5=40000000", "",
     "er1=2 er2=c0000001 er3=1 er5=80000000 ccr=0a", 8, ""},
    {"snip_adv", "t_shift_w", nullptr, "er1=8000 er2=8001 er3=1 er5=1 er6=4000", "",
     "er1=0 er2=3 er3=8000 er4=1 er5=0 er6=8000 ccr=08", 12, ""},
    {"snip_adv", "t_shift_b2", nullptr, "er1=80 er2=81 er3=2 er4=80", "", "er1=40 er2=c0 er3=1 er4=0 ccr=05", 8, ""},
    {"snip_adv", "t_rot_l", nullptr, "er1=80000000", "", "er1=1 er2=80000000 ccr=08", 4, ""},
    {"snip_adv", "t_alu_forms", nullptr, "er1=00011234 er3=0f0f er4=10 er5=1", "",
     "er1=00011233 er2=0fc0 er4=11 er5=7ffffffe ccr=29", 32, ""},
    {"snip_adv", "t_alu_forms2", nullptr, "er0=f000 er1=0f er2=00f00000 er3=0f er4=00f0000f", "",
     "er0=303c er1=33 er3=00f0000f ccr=04", 12, ""},
    {"snip_adv", "t_mem_forms", nullptr, "er2=2000", "2100:1:a5 2102:2:beef", "er0=a5a5 er1=beef0000 er3=a5a5 ccr=08",
     58, "R8 2100=A5 W8 2001=A5 R8 2100=A5 W16 2200=A5A5 R16 2200=A5A5 R16 2202=0 R16 2102=BEEF W8 2000=A5 R16 2000=A5A5"},

    // ---- advanced mode: branches (taken and not) ----
    {"snip_adv", "t_bra", "t_bra_t", "", "", "", 4, ""},
    {"snip_adv", "t_brn", "t_brn_f", "", "", "", 4, ""},
    {"snip_adv", "t_bhi", "t_bhi_t", "ccr=00", "", "", 4, ""},
    {"snip_adv", "t_bhi", "t_bhi_f", "ccr=01", "", "", 4, ""},
    {"snip_adv", "t_bhi", "t_bhi_f", "ccr=04", "", "", 4, ""},
    {"snip_adv", "t_bls", "t_bls_t", "ccr=04", "", "", 4, ""},
    {"snip_adv", "t_bls", "t_bls_f", "ccr=00", "", "", 4, ""},
    {"snip_adv", "t_bcc", "t_bcc_t", "ccr=0e", "", "", 4, ""},
    {"snip_adv", "t_bcc", "t_bcc_f", "ccr=01", "", "", 4, ""},
    {"snip_adv", "t_bcs", "t_bcs_t", "ccr=01", "", "", 4, ""},
    {"snip_adv", "t_bcs", "t_bcs_f", "ccr=0e", "", "", 4, ""},
    {"snip_adv", "t_bne", "t_bne_t", "ccr=0b", "", "", 4, ""},
    {"snip_adv", "t_bne", "t_bne_f", "ccr=04", "", "", 4, ""},
    {"snip_adv", "t_beq", "t_beq_t", "ccr=04", "", "", 4, ""},
    {"snip_adv", "t_beq", "t_beq_f", "ccr=0b", "", "", 4, ""},
    {"snip_adv", "t_bvc", "t_bvc_t", "ccr=0d", "", "", 4, ""},
    {"snip_adv", "t_bvc", "t_bvc_f", "ccr=02", "", "", 4, ""},
    {"snip_adv", "t_bvs", "t_bvs_t", "ccr=02", "", "", 4, ""},
    {"snip_adv", "t_bvs", "t_bvs_f", "ccr=0d", "", "", 4, ""},
    {"snip_adv", "t_bpl", "t_bpl_t", "ccr=07", "", "", 4, ""},
    {"snip_adv", "t_bpl", "t_bpl_f", "ccr=08", "", "", 4, ""},
    {"snip_adv", "t_bmi", "t_bmi_t", "ccr=08", "", "", 4, ""},
    {"snip_adv", "t_bmi", "t_bmi_f", "ccr=07", "", "", 4, ""},
    {"snip_adv", "t_bge", "t_bge_t", "ccr=0a", "", "", 4, ""},
    {"snip_adv", "t_bge", "t_bge_f", "ccr=08", "", "", 4, ""},
    {"snip_adv", "t_blt", "t_blt_t", "ccr=02", "", "", 4, ""},
    {"snip_adv", "t_blt", "t_blt_f", "ccr=0a", "", "", 4, ""},
    {"snip_adv", "t_bgt", "t_bgt_t", "ccr=0a", "", "", 4, ""},
    {"snip_adv", "t_bgt", "t_bgt_f", "ccr=0e", "", "", 4, ""},
    {"snip_adv", "t_bgt", "t_bgt_f", "ccr=02", "", "", 4, ""},
    {"snip_adv", "t_ble", "t_ble_t", "ccr=0e", "", "", 4, ""},
    {"snip_adv", "t_ble", "t_ble_t", "ccr=08", "", "", 4, ""},
    {"snip_adv", "t_ble", "t_ble_f", "ccr=00", "", "", 4, ""},
    {"snip_adv", "t_b16", "t_b16_t", "ccr=01", "", "", 6, ""},
    {"snip_adv", "t_b16", "t_b16_f", "ccr=00", "", "", 6, ""},
    {"snip_adv", "t_back_t", "t_back", "", "", "", 4, ""},

    // ---- advanced mode: jumps, calls and returns ----
    {"snip_adv", "t_jmpr", nullptr, "er1=ab000000+{t_jmpr_end}", "", "", 4, ""},
    {"snip_adv", "t_jmpa", nullptr, "", "", "", 6, ""},
    {"snip_adv", "t_jmpi", nullptr, "", "", "", 10, "R16 80=0 R16 82={t_jmpi_end}"},
    {"snip_adv", "t_bsr", nullptr, "", "", "er7=3ffc", 8, "W16 3FFC=0 W16 3FFE={t_bsr_ret}"},
    {"snip_adv", "t_bsr16", nullptr, "", "", "er7=3ffc", 10, "W16 3FFC=0 W16 3FFE={t_bsr16_ret}"},
    {"snip_adv", "t_jsrr", nullptr, "er1={t_jsrr_end}", "", "er7=3ffc", 8, "W16 3FFC=0 W16 3FFE={t_jsrr_ret}"},
    {"snip_adv", "t_jsra", nullptr, "", "", "er7=3ffc", 10, "W16 3FFC=0 W16 3FFE={t_jsra_ret}"},
    {"snip_adv", "t_jsri", "t_jsri_sub", "", "", "er7=3ffc", 12,
     "R16 84=0 R16 86={t_jsri_sub} W16 3FFC=0 W16 3FFE={t_jsri_ret}"},
    {"snip_adv", "t_rts", nullptr, "er7=3ffc", "3ffc:4:{t_rts_end}", "er7=4000", 10,
     "R16 3FFC=0 R16 3FFE={t_rts_end}"},
    {"snip_adv", "t_rte", nullptr, "er7=3ffc", "3ffc:4:85000000+{t_rte_end}", "er7=4000 ccr=85", 10,
     "R16 3FFC=8500 R16 3FFE={t_rte_end}"},

    // ---- advanced mode: condition code register and the rest ----
    {"snip_adv", "t_ldc_imm", nullptr, "er1=1200", "", "er0=4e8f ccr=12", 14, ""},
    {"snip_adv", "t_ldc_ind", nullptr, "er2=2000", "2000:2:ab00", "ccr=ab", 6, "R16 2000=AB00"},
    {"snip_adv", "t_stc_dec", nullptr, "ccr=12", "", "", 16, "W16 3FFE=1212 R16 3FFE=1212"},
    {"snip_adv", "t_ldc_mem", nullptr, "er2=2000", "2002:2:100 2010:2:200 2000:2:300", "ccr=03", 38,
     "R16 2002=100 R16 2010=200 R16 2000=300 R16 2000=300"},
    {"snip_adv", "t_stc_mem", nullptr, "er2=3000 ccr=85", "", "", 44,
     "W16 2000=8585 W16 2000=8585 W16 3002=8585 W16 3010=8585 W16 3000=8585"},
    {"snip_adv", "t_nop", nullptr, "ccr=8f", "", "", 4, ""},

    // ---- H8/300 code in normal mode ----
    {"snip_h8300", "n_mov_b_rr", nullptr, "er1=8000", "", "r2l=80 ccr=08", 2, ""},
    {"snip_h8300", "n_mov_w_imm", nullptr, "er1=12340000", "", "er1=12348000 ccr=08", 4, ""},
    {"snip_h8300", "n_mov_b_ind", nullptr, "er1=12342000", "2000:1:0", "ccr=04", 4, "R8 2000=0"},
    {"snip_h8300", "n_mov_w_d16", nullptr, "er1=56780001", "fffe:2:1234", "r0=1234", 6, "R16 FFFE=1234"},
    {"snip_h8300", "n_mov_b_inc", nullptr, "er2=2000", "2000:1:80", "er2=2001 r3l=80 ccr=08", 6, "R8 2000=80"},
    {"snip_h8300", "n_mov_w_dec", nullptr, "er2=2002 er3=5555", "", "er2=2000", 6, "W16 2000=5555"},
    {"snip_h8300", "n_push_pop", nullptr, "er1=4321 er7=abcd0000", "", "er2=4321", 12,
     "W16 FFFE=4321 R16 FFFE=4321"},
    {"snip_h8300", "n_mov_aa8", nullptr, "", "ff20:1:99", "r1l=99 ccr=08", 8, "R8 FF20=99 W8 FF21=99"},
    {"snip_h8300", "n_mov_aa16", nullptr, "", "8000:2:7f01", "r1=7f01", 12, "R16 8000=7F01 W8 FFFE=1"},
    {"snip_h8300", "n_add_b", nullptr, "er1=7808", "", "r1h=80 ccr=2a", 2, ""},
    {"snip_h8300", "n_add_w", nullptr, "er1=1 er2=ffff", "", "er2=0 ccr=25", 2, ""},
    {"snip_h8300", "n_sub_w", nullptr, "er1=1 er2=8000", "", "er2=7fff ccr=22", 2, ""},
    {"snip_h8300", "n_cmp_b", nullptr, "er2=7f", "", "ccr=0b", 2, ""},
    {"snip_h8300", "n_addx", nullptr, "er1=0101 ccr=05", "", "r1l=3 ccr=00", 2, ""},
    {"snip_h8300", "n_subx", nullptr, "er1=0101 ccr=05", "", "r1l=ff ccr=29", 2, ""},
    {"snip_h8300", "n_logic", nullptr, "er1=01ff", "", "er1=c23c ccr=08", 6, ""},
    {"snip_h8300", "n_incdec", nullptr, "er0=00ff", "", "er0=ff00 ccr=08", 4, ""},
    {"snip_h8300", "n_adds", nullptr, "er1=fffe er2=5", "", "er1=10000 er2=4", 4, ""},
    {"snip_h8300", "n_daa", nullptr, "er0=3c", "", "r0l=42", 2, ""},
    {"snip_h8300", "n_das", nullptr, "er0=ba ccr=21", "", "r0l=54 ccr=21", 2, ""},
    {"snip_h8300", "n_negnot", nullptr, "er0=0f01", "", "er0=f0ff ccr=29", 4, ""},
    {"snip_h8300", "n_shifts", nullptr, "er0=8181 er1=0180", "", "er0=c002 er1=8001 ccr=09", 8, ""},
    {"snip_h8300", "n_mulxu", nullptr, "er0=ff00 er1=ff", "", "er1=fe01", 14, ""},
    {"snip_h8300", "n_divxu", nullptr, "er0=8000 er1=0105", "", "er1=0502 ccr=08", 14, ""},
    {"snip_h8300", "n_bits", nullptr, "er0=6 er2=2000 ccr=00", "2000:1:0 ff10:1:ff", "er0=7 ccr=01", 26,
     "R8 2000=0 W8 2000=0 R8 FF10=FF W8 FF10=7F R8 FF10=7F"},
    {"snip_h8300", "n_bne", "n_bne_t", "", "", "", 4, ""},
    {"snip_h8300", "n_bne", "n_bne_f", "ccr=04", "", "", 4, ""},
    {"snip_h8300", "n_bgt", "n_bgt_t", "ccr=0a", "", "", 4, ""},
    {"snip_h8300", "n_bgt", "n_bgt_f", "ccr=08", "", "", 4, ""},
    {"snip_h8300", "n_jmpr", nullptr, "er1=abcd0000+{n_jmpr_end}", "", "", 4, ""},
    {"snip_h8300", "n_jmpa", nullptr, "", "", "", 6, ""},
    {"snip_h8300", "n_jmpi", nullptr, "", "", "", 8, "R16 80={n_jmpi_end}"},
    {"snip_h8300", "n_bsr", nullptr, "", "", "er7=3ffe", 6, "W16 3FFE={n_bsr_ret}"},
    {"snip_h8300", "n_jsrr", nullptr, "er1={n_jsrr_end}", "", "er7=3ffe", 6, "W16 3FFE={n_jsrr_ret}"},
    {"snip_h8300", "n_jsra", nullptr, "", "", "er7=3ffe", 8, "W16 3FFE={n_jsra_ret}"},
    {"snip_h8300", "n_jsri", "n_jsri_sub", "", "", "er7=3ffe", 8, "R16 82={n_jsri_sub} W16 3FFE={n_jsri_ret}"},
    {"snip_h8300", "n_rts", nullptr, "er7=3ffe", "3ffe:2:{n_rts_end}", "er7=4000", 8, "R16 3FFE={n_rts_end}"},
    {"snip_h8300", "n_rte", nullptr, "er7=3ffc", "3ffc:2:8585 3ffe:2:{n_rte_end}", "er7=4000 ccr=85", 10,
     "R16 3FFC=8585 R16 3FFE={n_rte_end}"},
    // The stack pointer wraps within 16 bits; its high half stays.
    {"snip_h8300", "n_rte", "n_nop", "er7=1234fffe ccr=85", "fffe:2:0", "er7=12340002 ccr=00", 10,
     "R16 FFFE=0 R16 0={n_nop}"},
    {"snip_h8300", "n_ccr", nullptr, "er1=2000", "", "r0l=8a ccr=20", 12, ""},
    {"snip_h8300", "n_nop", nullptr, "", "", "", 4, ""},

    // ---- H8/300H in normal mode ----
    {"snip_norm", "m_mov_l_ind", nullptr, "er1=12342000", "2000:4:01020304", "er2=01020304", 8,
     "R16 2000=102 R16 2002=304"},
    {"snip_norm", "m_push_pop_l", nullptr, "er1=89abcdef er7=00010002", "", "er2=89abcdef ccr=08", 20,
     "W16 FFFE=89AB W16 0=CDEF R16 FFFE=89AB R16 0=CDEF"},
    {"snip_norm", "m_mov_w_d24", nullptr, "er2=1", "2346:2:1", "r0=1", 10, "R16 2346=1"},
    {"snip_norm", "m_mov_l_dec", nullptr, "er3=1 er4=12340002", "", "er4=1233fffe", 10,
     "W16 FFFE=0 W16 0=1"},
    {"snip_norm", "m_mov_l_aa", nullptr, "er1=00050006", "3456:4:0", "er2=0 ccr=04", 22,
     "W16 8000=5 W16 8002=6 R16 3456=0 R16 3458=0"},
    {"snip_norm", "m_alu_l", nullptr, "er1=ffff0000 er2=5", "", "er1=0 er2=5", 14, ""},
    {"snip_norm", "m_b16", "m_b16_t", "ccr=08", "", "", 6, ""},
    {"snip_norm", "m_b16", "m_b16_f", "ccr=0a", "", "", 6, ""},
    {"snip_norm", "m_mulxs", nullptr, "er0=ffff er1=7fff", "", "er1=ffff8001 ccr=08", 24, ""},
    {"snip_norm", "m_divxs", nullptr, "er0=fd er1=7", "", "er1=1fe ccr=08", 16, ""},
    {"snip_norm", "m_exts", nullptr, "er1=1238000", "", "er1=ffff8000 ccr=08", 2, ""},
    {"snip_norm", "m_jmpr", nullptr, "er1=ffff0000+{m_jmpr_end}", "", "", 4, ""},
    {"snip_norm", "m_jmpi", nullptr, "", "", "", 8, "R16 80={m_jmpi_end}"},
    {"snip_norm", "m_bsr16", nullptr, "", "", "er7=3ffe", 8, "W16 3FFE={m_bsr16_ret}"},
    {"snip_norm", "m_jsrr", nullptr, "er1=10000+{m_jsrr_end} er7=50000", "", "er7=5fffe", 6,
     "W16 FFFE={m_jsrr_ret}"},
    {"snip_norm", "m_jsra", nullptr, "", "", "er7=3ffe", 8, "W16 3FFE={m_jsra_ret}"},
    {"snip_norm", "m_jsri", "m_jsri_sub", "", "", "er7=3ffe", 8, "R16 82={m_jsri_sub} W16 3FFE={m_jsri_ret}"},
    {"snip_norm", "m_rts", nullptr, "er7=3fffe", "fffe:2:{m_rts_end}", "er7=30000", 8, "R16 FFFE={m_rts_end}"},
    {"snip_norm", "m_rte", nullptr, "er7=3ffc", "3ffc:2:0404 3ffe:2:{m_rte_end}", "er7=4000 ccr=04", 10,
     "R16 3FFC=404 R16 3FFE={m_rte_end}"},
    {"snip_norm", "m_stc", nullptr, "er7=70000 ccr=81", "ff00:2:8300", "ccr=83", 24,
     "W16 FFFE=8181 R16 FFFE=8181 R16 FF00=8300"},
};

// Short names in test listings instead of a byte dump of the record.
void PrintTo(const Snip &s, std::ostream *os) { *os << s.fixture << ":" << s.label; }

// Adds no members, because the test body creates its context and memory as locals, so no row can
// see what another left behind.
class H8Snippets : public ::testing::TestWithParam<Snip> {};

// Gives the registers as one fixed-width string, so a mismatch prints both complete sets instead
// of a single number. The text takes 110 characters, eight fields of 13 and six for CCR, so it
// fits the buffer. PC, states and budget are left out and have to be compared separately.
std::string reg_dump(const H8Context &c) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "er0=%08X er1=%08X er2=%08X er3=%08X er4=%08X er5=%08X er6=%08X er7=%08X ccr=%02X",
                  c.er[0], c.er[1], c.er[2], c.er[3], c.er[4], c.er[5], c.er[6], c.er[7], c.ccr);
    return buf;
}

// Builds the starting state, derives the expected registers from it, runs the snippet once and
// then compares. Setup failures stop the row, while the final checks are all EXPECT, so one
// failing row reports registers, pc, cost and traffic together.
TEST_P(H8Snippets, RunsAsTheManualSays) {
    const Snip &s = GetParam();
    int advanced = std::strcmp(s.fixture, "snip_adv") == 0;
    H8Fixture fx = h8_load_fixture(s.fixture, advanced);
    ASSERT_TRUE(fx.ok) << s.fixture;
    H8TestCode code(fx);
    uint32_t start = fx.sym(s.label);
    // A null end must not reach the lookup, so it falls back to the label with _end appended:
    // t_mov_b_rr stops at t_mov_b_rr_end. For a jump or call this is the address control has to
    // arrive at, not necessarily the one after the instruction.
    uint32_t end = fx.sym(s.end ? s.end : std::string(s.label) + "_end");
    // The engine has to accept the start address as code before the run; otherwise the later
    // comparisons would only report follow-on errors.
    ASSERT_TRUE(h8_code_extend(&code.code, start));

    H8Context ctx;
    H8Flat mem;
    // The defaults go in first because init names only the registers that differ from them, such
    // as ER7 when a row needs another stack address.
    h8_flat_context(fx, &ctx, &mem);
    h8_apply_regs(fx, &ctx, s.init);
    h8_apply_mem(fx, &mem, s.mem);
    // The copy has to be taken after init and before the run. Earlier it would lack the row's
    // starting values, and later it would hold the engine's own results, so an unwanted change to
    // an unlisted register would go unnoticed.
    H8Context want = ctx;
    h8_apply_regs(fx, &want, s.expect);

    // Switched on after memory is filled, so the trace holds only what the snippet itself does.
    mem.record = true;
    ctx.pc = start;
    // Starting above 0 shows that the engine adds to the counter instead of setting it: a snippet
    // of 2 states must end at 1002.
    ctx.states = 1000;
    // The budget is exactly the row's cost, so the run should end on the snippet's last
    // instruction. If the engine charged too little, budget would remain and it would run on past
    // the end label; if it charged too much, budget would fall below 0 or the run would stop
    // early.
    ctx.budget = s.states;
    h8_code_run(&code.code, &ctx);

    EXPECT_EQ(reg_dump(ctx), reg_dump(want));
    EXPECT_EQ(ctx.pc, end);
    EXPECT_EQ(ctx.states, 1000 + s.states);
    // Checked besides states because the engine keeps the two counters separately, and both must
    // move by the same amount.
    EXPECT_EQ(ctx.budget, 0);
    EXPECT_EQ(ctx.sleeping, 0);
    // Comparing the whole text makes order, width, address and value all count, and an extra
    // access fails as surely as a missing one. The expected side is expanded first, so {t_bsr_ret}
    // becomes the real return address.
    EXPECT_EQ(h8_flat_trace(&mem), h8_expand(fx, s.trace));
}

// GoogleTest needs names that are unique and made of letters, digits and underscores, so fixture
// and label names must keep to those characters. The first row becomes adv_t_mov_b_rr_0.
std::string snip_name(const ::testing::TestParamInfo<Snip> &info) {
    // The index keeps apart rows that share fixture and label, such as the two for t_divxu_b. It
    // is the position in the table, so inserting a row renames the tests of all rows after it,
    // which matters to saved test filters.
    std::string n = std::string(info.param.fixture + 5) + "_" + info.param.label + "_" + std::to_string(info.index);
    return n;
}

// Registers one test per table row. The length comes from the array itself, so a new row runs
// without any count to update.
INSTANTIATE_TEST_SUITE_P(Groups, H8Snippets, ::testing::ValuesIn(kSnips), snip_name);

}  // namespace
