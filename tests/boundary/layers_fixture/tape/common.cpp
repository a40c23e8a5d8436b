// What the tape tests share uses no tape test.
#include "tapetests/tape_tests.h"
