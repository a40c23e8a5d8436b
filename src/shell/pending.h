// Operations of the main bar and the status line that other subsystems provide.
#pragma once

void select_device();
void draw_status_line();
void test_menu();
void command_menu();
void buffer_menu();
