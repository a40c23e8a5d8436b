// The actuator and speed tests: Butterfly Seek, Seek Performance and Transfer Performance.
#pragma once
#include "outcome/outcome.h"

Outcome butterfly_seek_test();
Outcome seek_performance_test();
Outcome transfer_rate_test();
