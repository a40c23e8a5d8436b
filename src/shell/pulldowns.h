// The pull-down menus of the main bar: Test, Command and Buffer.
#pragma once

struct MenuColours;

void test_menu();
void command_menu();
void buffer_menu();
// Defines menus 3, 10, 4, 5 and 9 (in that order) from their tables.
void define_pulldown_menus(const MenuColours& colours);
