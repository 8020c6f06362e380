// Single-precision FPU operations of the R4650 on the host's float unit.
//
// Every operation is computed with the host's IEEE single arithmetic
// (round to nearest, denormals kept) and its R4650 cause bits are derived
// afterwards from the operand bits and the result. The game goes on with
// the host's result even where the chip would have trapped; the trap is
// reported instead. NaN results keep whatever bit pattern the host makes.
//
// Conventions of the R4650 that differ from the host: a NaN whose fraction
// bit 22 is set is a signalling NaN, one with bit 22 clear is quiet.
#include "core/cpu_fpu.h"

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/cpu_reports.h"
#include "core/cpu_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

// Float expressions must be evaluated in float, one rounding per operation.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not use excess precision");

// FCSR fields.
static constexpr uint32_t FCSR_CAUSE_MASK = 0x3F000;
static constexpr uint32_t FCSR_ENABLE_MASK = 0xF80;
static constexpr uint32_t FCSR_FLAG_MASK = 0x7C;
static constexpr uint32_t FCSR_ENABLE_V = 0x800;
static constexpr uint32_t FCSR_COND = 0x800000;

// The host's float unit in the state the operations assume: round to
// nearest, no flush of denormal results or operands to zero. Set once
// before main; threads made later inherit it.
[[gnu::constructor]] static void cpu_fp_host_mode() {
    fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));   // FTZ, DAZ
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr &= ~(uint64_t(1) << 24);   // FZ
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

static inline float fp_f(uint32_t bits) {
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

static inline uint32_t fp_bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

static inline uint32_t fp_exp(uint32_t x) { return (x >> 23) & 0xFF; }
static inline uint32_t fp_frac(uint32_t x) { return x & 0x7FFFFF; }
static inline bool fp_is_denormal(uint32_t x) { return fp_exp(x) == 0 && fp_frac(x) != 0; }
static inline bool fp_is_nan(uint32_t x) { return fp_exp(x) == 255 && fp_frac(x) != 0; }
static inline bool fp_is_snan(uint32_t x) { return fp_is_nan(x) && (x & 0x400000); }
static inline bool fp_is_qnan(uint32_t x) { return fp_is_nan(x) && !(x & 0x400000); }
static inline bool fp_is_inf(uint32_t x) { return (x & 0x7FFFFFFF) == 0x7F800000; }
static inline bool fp_is_zero(uint32_t x) { return (x & 0x7FFFFFFF) == 0; }

// Smallest normal single, 2^-126.
static constexpr double FP_MIN_NORMAL = 1.1754943508222875e-38;

// Cause bits of add, subtract, multiply and divide.
static uint32_t fp_cause_binary(uint32_t a, uint32_t b, char op, uint32_t r) {
    if (fp_is_denormal(a) || fp_is_denormal(b)) return FP_CAUSE_E;
    if (fp_is_snan(a) || fp_is_snan(b)) return FP_CAUSE_V;
    if (fp_is_qnan(a) || fp_is_qnan(b)) return 0;
    bool ia = fp_is_inf(a), ib = fp_is_inf(b);
    bool za = fp_is_zero(a), zb = fp_is_zero(b);
    if (op == '+' || op == '-') {
        uint32_t nb = op == '-' ? b ^ 0x80000000u : b;
        if (ia && ib && ((a ^ nb) & 0x80000000u)) return FP_CAUSE_V;
        if (ia || ib) return 0;
    } else if (op == '*') {
        if ((ia && zb) || (za && ib)) return FP_CAUSE_V;
        if (ia || ib) return 0;
    } else {
        if (za && zb) return FP_CAUSE_V;
        if (ia && ib) return FP_CAUSE_V;
        if (!ia && !za && zb) return FP_CAUSE_Z;
        if (ia || ib) return 0;
    }

    // Finite operands: compare with the result formed in double.
    double da = fp_f(a), db = fp_f(b), dr = fp_f(r);
    double x;
    uint32_t c = 0;
    if (op == '+' || op == '-') {
        if (op == '-') db = -db;
        // Two-sum: x + e is exactly da + db.
        x = da + db;
        double bv = x - da;
        double e = (da - (x - bv)) + (db - bv);
        if (e != 0.0 || dr != x) c |= FP_CAUSE_I;
    } else if (op == '*') {
        x = da * db;   // exact: 24-bit by 24-bit significands
        if (dr != x) c |= FP_CAUSE_I;
    } else {
        x = da / db;
        if (dr * db != da) c |= FP_CAUSE_I;   // r * b is exact in double
    }
    if (std::isinf(dr)) return FP_CAUSE_O | FP_CAUSE_I;
    if (x != 0.0 && std::fabs(x) < FP_MIN_NORMAL) c |= FP_CAUSE_U;
    return c;
}

static uint32_t fp_cause_sqrt(uint32_t a, uint32_t r) {
    if (fp_is_denormal(a)) return FP_CAUSE_E;
    if (fp_is_snan(a)) return FP_CAUSE_V;
    if (fp_is_qnan(a) || fp_is_inf(a) || fp_is_zero(a)) return 0;
    if (a & 0x80000000u) return FP_CAUSE_V;
    double dr = fp_f(r);
    return dr * dr != (double)fp_f(a) ? (uint32_t)FP_CAUSE_I : 0u;
}

// Word to single: r is the single's bits.
static uint32_t fp_cause_from_word(uint32_t a, uint32_t r) {
    // |r| <= 2^31, so the truncation back fits a 64-bit integer.
    int64_t back = (int64_t)(double)fp_f(r);
    return back != (int64_t)(int32_t)a ? (uint32_t)FP_CAUSE_I : 0u;
}

// Single to word, truncating; sets *out to the word.
static uint32_t fp_to_word(uint32_t a, uint32_t *out) {
    if (fp_is_denormal(a)) {
        *out = 0;
        return FP_CAUSE_E;
    }
    double d = fp_f(a);
    if (fp_is_nan(a) || !(d >= -2147483648.0 && d <= 2147483647.0)) {
        *out = 0x80000000u;
        return (cpu_fcsr() & FCSR_ENABLE_V) ? FP_CAUSE_V : FP_CAUSE_E;
    }
    int64_t w = (int64_t)d;   // in range: truncates toward zero
    *out = (uint32_t)w;
    return (double)w != d ? (uint32_t)FP_CAUSE_I : 0u;
}

uint32_t cpu_fp_cause_single(uint32_t a, uint32_t b, char op, uint32_t r) {
    switch (op) {
    case 'q': return fp_cause_sqrt(a, r);
    case 'w': return fp_cause_from_word(a, r);
    case 't': {
        uint32_t w;
        return fp_to_word(a, &w);
    }
    default: return fp_cause_binary(a, b, op, r);
    }
}

// Writes the cause field and either the flags or, where the chip would
// trap, reports instead.
static void fp_update_fcsr(uint32_t c, char op) {
    uint32_t fcsr = cpu_fcsr();
    uint32_t nw = (fcsr & ~FCSR_CAUSE_MASK) | c;
    if ((c & FP_CAUSE_E) || ((c >> 5) & fcsr & FCSR_ENABLE_MASK)) {
        cpu_fcsr_set(nw);
        cpu_report_fpe(c, nw, op);
    } else {
        cpu_fcsr_set(nw | ((c >> 10) & FCSR_FLAG_MASK));
    }
}

uint32_t cpu_fp_arith(int size, uint32_t a, uint32_t b, char op) {
    (void)size;   // single precision only
    uint32_t r, c;
    float fa = fp_f(a), fb = fp_f(b);
    switch (op) {
    case '+': r = fp_bits(fa + fb); break;
    case '-': r = fp_bits(fa - fb); break;
    case '*': r = fp_bits(fa * fb); break;
    case '/': r = fp_bits(fa / fb); break;
    case 'q': r = fp_bits(std::sqrt(fa)); break;
    case 'w': r = fp_bits((float)(int32_t)a); break;
    case 't':
        c = fp_to_word(a, &r);
        fp_update_fcsr(c, op);
        return r;
    default: return 0;
    }
    c = cpu_fp_cause_single(a, b, op, r);
    fp_update_fcsr(c, op);
    return r;
}

// C.cond.S. The condition's bits: 1 true when unordered, 2 when equal,
// 4 when less, 8 the signalling form. EQ, LT and LE treat any NaN operand
// as invalid; the other signalling forms (8-15) do too, and the other quiet
// forms only a signalling NaN. An invalid compare reports when the V enable
// is set; the cause and flag fields are never changed, only bit 23.
void cpu_fp_compare(uint32_t a, uint32_t b, int cond) {
    bool un = fp_is_nan(a) || fp_is_nan(b);
    float fa = fp_f(a), fb = fp_f(b);
    bool result = ((cond & 1) && un) || ((cond & 2) && !un && fa == fb) ||
                  ((cond & 4) && !un && fa < fb);
    uint32_t fcsr = cpu_fcsr();
    fcsr = result ? (fcsr | FCSR_COND) : (fcsr & ~FCSR_COND);
    cpu_fcsr_set(fcsr);
    if (!un) return;
    bool invalid = (cond & 8) || cond == 2 || fp_is_snan(a) || fp_is_snan(b);
    if (invalid && (fcsr & FCSR_ENABLE_V))
        cpu_report_fpe(FP_CAUSE_V, (fcsr & ~FCSR_CAUSE_MASK) | FP_CAUSE_V, 'c');
}
