// Stand-ins for link and online modules that are not written yet.
#include "online/link.h"

// ---- Cabinet page ----
const MenuPage *link_page() { return nullptr; }

// ---- Online page ----
#include "online/netui.h"
const MenuPage *netui_page() { return nullptr; }
void netui_set_second_player_hook(bool (*)(char *, size_t), const char *, const char *) {}

// ---- second copy on the same computer ----
#include <cstdio>
bool link_second_player_hook(char *msg, size_t size) {
    snprintf(msg, size, "not a twin-cabinet game");
    return false;
}

// ---- cabinet id: always the left cabinet for now ----
int32_t link_cabinet_id() { return 0; }

// ---- online client, discovery and pacing: offline, no session ----
#include "online/net_client.h"
#include "online/net_discover.h"
#include "online/net_pace.h"
void net_register_game(const NetGame *) {}
void net_set_name(const char *) {}
bool net_host_lan() { return false; }
void net_set_autojoin(int) {}
void net_discover_start() {}
bool net_resolve_server(const char *) { return false; }
bool net_connect() { return false; }
void net_pump() {}
void net_pump_no_send() {}
int net_ping_ms() { return 0; }
int32_t net_lead_limit() { return 2; }
uint32_t net_wait_for_peers(int32_t, uint32_t) { return 0; }
