// The H8 processor context and the contract of the two H8 programs.
//
// An H8 program runs instructions on an H8Context until the slice budget the
// scheduler gave it is spent. Every data access goes through the four memory
// callbacks of the context; opcodes come from the program image. The sub-CPU
// runs in advanced mode (24-bit addresses), the I/O board in normal mode
// (16-bit addresses).
#pragma once
#include <cstdint>

struct H8Context;

typedef uint8_t (*H8Read8)(void *user, uint32_t address);
typedef uint16_t (*H8Read16)(void *user, uint32_t address);
typedef void (*H8Write8)(void *user, uint32_t address, uint8_t value);
typedef void (*H8Write16)(void *user, uint32_t address, uint16_t value);
typedef void (*H8Hook)(void *user, uint32_t pc);

// CCR bits.
enum : uint8_t {
    H8_CCR_I = 0x80, H8_CCR_UI = 0x40, H8_CCR_H = 0x20, H8_CCR_U = 0x10,
    H8_CCR_N = 0x08, H8_CCR_Z = 0x04, H8_CCR_V = 0x02, H8_CCR_C = 0x01,
};

struct H8Context {
    uint32_t er[8];         // ER0-ER7; ER7 is the stack pointer
    uint32_t pc;            // next instruction (24 bits advanced, 16 normal)
    uint8_t ccr;            // I UI H U N Z V C
    int32_t advanced;       // 1 advanced mode, 0 normal mode
    uint32_t address_mask;  // applied to every address given to a callback
    int64_t states;         // total states since power-on
    int32_t budget;         // states left in the current slice
    int32_t sleeping;       // nonzero: execute nothing
    H8Read8 read8;
    H8Read16 read16;
    H8Write8 write8;
    H8Write16 write16;
    void *user;             // first argument of every callback and the hook
    H8Hook hook;            // called before every instruction when set
};

// The two programs: run from ctx->pc until ctx->budget is spent.
void h8_sub_program(H8Context *ctx);
void h8_io_program(H8Context *ctx);

// Give a program its code image (the processor's ROM as it appears at address
// 0). The set of instruction addresses is built from the image's vectors.
// Returns 1 when the image was taken, 0 when it is too small to hold the
// program's range. Without an image every address traps.
int h8_sub_program_load(const uint8_t *image, uint32_t size);
int h8_io_program_load(const uint8_t *image, uint32_t size);

// Instruction address range of each program.
constexpr uint32_t H8_SUB_LO = 0x0100, H8_SUB_HI = 0x737E;
constexpr uint32_t H8_IO_LO = 0x004C, H8_IO_HI = 0x1078;

// Called by a program when pc lies outside its range or starts no
// instruction: reports the first 20 calls of the run and stops the processor.
void h8_untranslated_trap(H8Context *ctx);

// Return from an exception (the RTE case has already charged its states).
void h8_rte_sub(H8Context *ctx);
void h8_rte_io(H8Context *ctx);

// Number of h8_untranslated_trap calls in this run.
uint64_t h8_trap_count();
