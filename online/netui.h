// The Online page and windows.
#pragma once
struct MenuPage;
const MenuPage *netui_page();
