// The pull-down menus of the main bar: Test, Command and Buffer.
#pragma once

#include "catalog/tests.h"
#include "outcome/outcome.h"

struct MenuColours;

Outcome test_menu();
Outcome command_menu();
Outcome buffer_menu();
// One row of the catalog run as its menu would run it, on the selected device, without the
// menu: its guards, its prompts (answered as preset), its run's records. A row the device's
// menus do not have (a disk test on a tape) is not run.
Outcome run_test_row(TestId id);
// Defines menus 3, 10, 4, 5 and 9 (in that order) from their tables.
void define_pulldown_menus(const MenuColours& colours);
