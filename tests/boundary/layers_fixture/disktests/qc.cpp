// A feature takes nothing from another, the tape commands Quick QC shares aside.
#include "identify/answers.h"
#include "tapetests/tape_common.h"
#include "disktests/common.h"
