// A feature takes nothing from another, the tape commands Quick QC shares aside.
#include "disktests/common.h"
#include "identify/answers.h"
#include "tape/common.h"
