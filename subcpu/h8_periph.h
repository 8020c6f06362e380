// On-chip peripherals of one H8 processor: ports, timers, serial channels,
// interrupt controller, A/D converter and watchdog.
//
// Variant 0 is the sub-CPU's H8/300H chip (registers at 0xFFFF1C-0xFFFFFF,
// five 16-bit timer channels, ports 4, 6-11); variant 1 the I/O board's chip
// (registers at 0xFF80-0xFFFF, a free-running timer, two 8-bit timers, ports
// 1-9). The model is lazy: h8_catch_up brings it to the processor's states
// by arithmetic; h8_cycles_to_next_event bounds how far the processor may
// run before a peripheral needs attention. Registers are selected by the low
// byte of the address.
#pragma once
#include <cstdint>

#include "subcpu/h8_context.h"

typedef uint8_t (*H8PortRead)(void *user, int port);
typedef void (*H8PortWrite)(void *user, int port, uint8_t value, uint8_t ddr);
typedef void (*H8SerialTx)(void *user, int channel, uint8_t byte, int64_t time);
typedef uint8_t (*H8SerialRx)(void *user, int channel);
typedef void (*H8SyncTx)(void *user, int channel, uint8_t byte);
typedef uint16_t (*H8AdcRead)(void *user, int channel);

struct H8SerialChannel {
    uint8_t smr, brr, scr, tdr, ssr, rdr;
    uint32_t bit_time;       // states per bit on the external clock (0 = 147)
    int32_t tx_busy;
    int32_t tx_second_phase;
    int32_t tx_next_pending;
    int64_t tx_frame_end;
    uint8_t tx_byte;
    uint8_t tx_next;
    int32_t rx_busy;         // clocked receive running
    int64_t rx_end;
    uint8_t ssr_read;        // SSR as last read by the program
    struct {
        uint8_t byte;
        int64_t time;
    } queue[256];
    int32_t queue_head;
    int32_t queue_count;
};

struct H8Timer16 {
    uint8_t tcr, tior, tier, tsr;
    uint16_t tcnt, gra, grb;
};

struct H8Timer8 {
    uint8_t tcr, tcsr, tcora, tcorb, tcnt;
};

struct H8Peripherals {
    int32_t variant;          // 0 sub-CPU chip, 1 I/O-board chip
    H8Context *cpu;           // whose states is the peripherals' clock
    int64_t clock;            // state count the peripherals have reached
    void *user;
    H8PortRead port_read;
    H8PortWrite port_write;
    H8SerialTx serial_tx;
    H8SerialRx serial_rx;
    H8SyncTx sync_tx;
    // Interrupt controller.
    uint8_t ier, isr, iscr, ipra, iprb, syscr;
    uint8_t irq_level;        // external pins' current levels
    // Ports 0-11.
    uint8_t dr[12], ddr[12], fixed[12];
    // Variant 0 timer unit.
    H8Timer16 tmr[5];
    uint8_t tstr, tsnc, tmdr, tfcr, toer, tocr;
    // Variant 1 timers.
    uint16_t frc;
    uint8_t frt_tcr, frt_tier, frt_tcsr;
    H8Timer8 tmr8[2];
    uint8_t stcr;
    // Serial channels 0 and 1.
    H8SerialChannel sci[2];
    // A/D converter.
    uint8_t adcsr, adcr;
    uint16_t addr[4];
    int64_t adc_end;
    int32_t adc_trigger;
    H8AdcRead adc_read;
    // Watchdog (stored and read back only).
    uint8_t wdt_tcsr, wdt_tcnt;
    uint8_t shadow_regs[256];
};

void h8_init(H8Peripherals *p, int32_t variant, H8Context *cpu, void *user);
void h8_reset(H8Peripherals *p);
void h8_catch_up(H8Peripherals *p);
// States from the processor's states to the next peripheral event: 1..4096.
int64_t h8_cycles_to_next_event(H8Peripherals *p);
// The vector to take now, or -1; *set_ui tells whether UI is set as well.
int h8_pending_vector(H8Peripherals *p, int *set_ui);
void h8_irq_clear_flag(H8Peripherals *p, int vector);
bool h8_irq_source_pending(H8Peripherals *p, int source);
void h8_set_irq_line(H8Peripherals *p, int pin, int asserted);
void h8_adc_trigger_line(H8Peripherals *p, int level);
bool h8_is_onchip_address(const H8Peripherals *p, uint32_t address);
uint8_t h8_reg_read(H8Peripherals *p, uint32_t address);
void h8_reg_write(H8Peripherals *p, uint32_t address, uint8_t value);
void h8_reg_write_word(H8Peripherals *p, uint32_t address, uint16_t value);
void h8_port_output(H8Peripherals *p, int port);
