// Session pacing: how far this copy runs ahead of its slowest partner, the
// limit that follows the ping, and the wait that holds a frame until the
// partners catch up or a stall limit runs out. Also the receive-side network
// simulator (a test aid switched on by "%s_SIM").
#pragma once
#include <cstdint>

// Frames this copy is ahead of its slowest partner (0 with none).
int32_t net_lead();
// 2 frames plus the ping in frames at 60 a second, rounded up; at most 999.
int32_t net_lead_limit();
// The current wait has lasted limit_ms or more (it then runs on).
bool net_stall_expired(uint32_t limit_ms);
// Holds while the lead is above the limit, pumping and resending the last
// FRAME every 20 ms, until it falls back or the stall limit passes; returns
// the milliseconds spent.
uint32_t net_wait_for_peers(int32_t lead_limit, uint32_t limit_ms);

// Simulator: every datagram from the server goes through net_sim_receive
// (configured at the first one); net_sim_deliver hands on the due ones.
void net_sim_receive(const uint8_t *data, int size);
void net_sim_deliver();
// Empties the queue (each connect).
void net_sim_clear();
// Forgets the configuration so the switches are read again (tests).
void net_sim_reset();
// Datagrams held in the queue.
int net_sim_queued();
