// The pull-down menus of the main bar: Test, Command and Buffer.
#pragma once

#include "outcome/outcome.h"

struct MenuColours;

Outcome test_menu();
Outcome command_menu();
Outcome buffer_menu();
// Defines menus 3, 10, 4, 5 and 9 (in that order) from their tables.
void define_pulldown_menus(const MenuColours& colours);
