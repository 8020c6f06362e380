// Shared by the online client's files only: its one state and the helpers
// they all use.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "online/net_client.h"

extern NetClient net_client_state;

void cl_init();
// snprintf into a buffer, the result cut on a character boundary; returns
// the formatted length as snprintf does.
int cl_vformat(char *buf, size_t size, const char *fmt, va_list ap);
int cl_format(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool cl_debug();
const NetGame *cl_game();
void cl_close();
// Forgets the seat in a room: no slot, roster or session, nothing pending.
void cl_forget_seat();
uint16_t cl_next_seq();
// Printable bytes of a name, at most max, "?" when none.
int cl_wire_name(uint8_t *out, const char *name, int max);
void cl_show(const char *text, int frames);
const char *cl_noun();
// Forgets the switches the pump read once (with net_client_reset).
void cl_pump_reset();
