// The actuator and speed tests: Butterfly Seek, Seek Performance and Transfer Performance.
#pragma once

void butterfly_seek_test();
void seek_performance_test();
void transfer_rate_test();
