// The set of instruction addresses of an H8 program, and the two programs of
// the board (the sub-CPU's and the I/O board's).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "subcpu/h8_code.h"

// Copies a program image and walks its code from the vector table, decoding what it reaches into a
// slot table that h8_code_run indexes by address. h8_code_init seeds the walk with the vectors
// below lo; h8_code_extend later feeds it one address at a time while the program runs. The slot
// table gets its full size at load, so extending fills slots in place and the pointer a running
// interpreter holds stays valid. The two static records tie the sub-CPU's and the I/O board's
// ranges and modes to these steps.
static void code_clear(H8Code *code) {
    std::memset(code, 0, sizeof *code);
    code->rte = h8_rte_sub;
}

void h8_code_free(H8Code *code) {
    // The handlers outlive the image: a reload passes through here and must keep both. A null rte,
    // as in a zeroed record, leaves code_clear's default.
    void (*rte)(H8Context *) = code->rte;
    H8UiMask ui_mask = code->ui_mask;
    std::free(code->image);
    std::free(code->ops);
    code_clear(code);
    if (rte) code->rte = rte;
    code->ui_mask = ui_mask;
}

// Big-endian reads of the image for vectors; 0 past its end.
static uint32_t image_word(const H8Code *code, uint32_t a) {
    if (a + 2 > code->image_size) return 0;
    return (uint32_t)code->image[a] << 8 | code->image[a + 1];
}
static uint32_t image_long(const H8Code *code, uint32_t a) {
    // Each half is bounds-checked by itself, so an entry cut off by the image end keeps its high
    // word and reads 0 below.
    return image_word(code, a) << 16 | image_word(code, a + 2);
}

// Recursive descent from one address, with an explicit work list.
static void descend(H8Code *code, std::vector<uint32_t> &work) {
    const uint32_t pcmask = code->advanced ? 0xFFFFFF : 0xFFFF;
    while (!work.empty()) {
        uint32_t pc = work.back();
        work.pop_back();
        uint32_t off = pc - code->lo;
        // With lo 0x100, pc 0x104 gives slot 2; odd 0x105 moves its low bit to bit 31, and 0xFE
        // wraps to 0x7FFFFFFF, so both fail the nslots test.
        uint32_t idx = (off >> 1) | (off << 31);
        // Skipping filled slots is also what ends the walk on loops in the program.
        if (idx >= code->nslots || code->ops[idx].kind) continue;
        if (pc >= code->image_size) continue;
        H8Op op;
        // Bytes that do not decode leave the slot empty, so running into them traps.
        if (!h8_decode(code->image + pc, code->image_size - pc, pc, code->advanced, &op, nullptr)) continue;
        code->ops[idx] = op;
        code->cases++;
        switch (op.kind) {
        case H8K_BRA:
            work.push_back(op.imm);
            break;
        case H8K_BCC: case H8K_JSR:
            work.push_back(op.imm);
            work.push_back(op.next);
            break;
        case H8K_TRAPA:
            work.push_back((code->advanced ? image_long(code, op.imm) : image_word(code, op.imm)) & pcmask);
            work.push_back(op.next);
            break;
        case H8K_JMP_IND: case H8K_JSR_IND: {
            // The table entry as the image holds it; a different value at run
            // time is found then.
            uint32_t t = code->advanced ? image_long(code, op.imm) : image_word(code, op.imm);
            work.push_back(t & pcmask);
            if (op.kind == H8K_JSR_IND) work.push_back(op.next);
            break;
        }
        // No successor is known from the image; h8_code_extend adds it when the program gets
        // there.
        case H8K_JMP_REG: case H8K_RTS: case H8K_RTE:
            break;
        // Includes H8K_JSR_REG: its return address is followed here, its target at run time.
        default:
            work.push_back(op.next);
            break;
        }
    }
}

int h8_code_init(H8Code *code, const uint8_t *image, uint32_t size, uint32_t lo, uint32_t hi, int advanced) {
    h8_code_free(code);
    code->advanced = advanced ? 1 : 0;
    lo &= ~1u;
    if (!image || size == 0 || hi < lo || lo >= size) return 0;
    if (hi >= size) hi = size - 1;  // no instruction starts past the image
    code->image = (uint8_t *)std::malloc(size);
    // Zeroed slots have kind 0, which means no instruction.
    code->ops = (H8Op *)std::calloc((hi - lo) / 2 + 1, sizeof(H8Op));
    if (!code->image || !code->ops) {
        h8_code_free(code);
        return 0;
    }
    std::memcpy(code->image, image, size);
    code->image_size = size;
    code->lo = lo;
    code->hi = hi;
    code->nslots = (hi - lo) / 2 + 1;

    std::vector<uint32_t> work;
    const uint32_t pcmask = code->advanced ? 0xFFFFFF : 0xFFFF;
    const uint32_t step = code->advanced ? 4 : 2;
    // Stops at lo: 64 entries for lo 0x100 in advanced mode, 38 for 0x4C in normal mode. Entries
    // that point outside the range are dropped by descend.
    for (uint32_t a = 0; a + step <= lo; a += step)
        work.push_back((code->advanced ? image_long(code, a) : image_word(code, a)) & pcmask);
    // Lower vectors first, as the processor numbers them.
    for (size_t i = 0, j = work.size(); i < j / 2; i++) std::swap(work[i], work[j - 1 - i]);
    descend(code, work);
    return 1;
}

int h8_code_extend(H8Code *code, uint32_t pc) {
    if (h8_code_case(code, pc)) return 1;
    std::vector<uint32_t> work{pc};
    descend(code, work);
    return h8_code_case(code, pc) != nullptr;
}

// ---- The board's two programs -------------------------------------------

static H8Code sub_code = {nullptr, 0, 0, 0, 1, nullptr, 0, 0, h8_rte_sub, nullptr};
static H8Code io_code = {nullptr, 0, 0, 0, 0, nullptr, 0, 0, h8_rte_io, nullptr};

void h8_sub_program_set_ui_mask(H8UiMask query) { sub_code.ui_mask = query; }
void h8_io_program_set_ui_mask(H8UiMask query) { io_code.ui_mask = query; }

int h8_sub_program_load(const uint8_t *image, uint32_t size) {
    int ok = h8_code_init(&sub_code, image, size, H8_SUB_LO, H8_SUB_HI, 1);
    sub_code.rte = h8_rte_sub;
    return ok;
}

int h8_io_program_load(const uint8_t *image, uint32_t size) {
    int ok = h8_code_init(&io_code, image, size, H8_IO_LO, H8_IO_HI, 0);
    // Set explicitly because code_clear falls back on h8_rte_sub.
    io_code.rte = h8_rte_io;
    return ok;
}

void h8_sub_program(H8Context *ctx) { h8_code_run(&sub_code, ctx); }
void h8_io_program(H8Context *ctx) { h8_code_run(&io_code, ctx); }
