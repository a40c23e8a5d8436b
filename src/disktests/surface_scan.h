// Surface Scan: reads a range of a disk in the largest transfers the buffer holds, times every
// command, and shows where the disk is slow: the block map in latency classes, the read rate
// across the disk as a curve, and both in surface.csv and surface.svg.
#pragma once
#include "outcome/outcome.h"

Outcome surface_scan();
