// The pull-down menus of the main bar: Test, Command and Buffer.
#pragma once

void test_menu();
void command_menu();
void buffer_menu();
