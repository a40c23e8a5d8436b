// The pull-down menus of the main bar (Test, Command, Buffer).
#pragma once

#include "scsi/scan.h"
#include "ui/status_line.h"

void test_menu();
void command_menu();
void buffer_menu();
