// The date and time text of the log files: month/day/year hour:minute.
#pragma once

// Fills time_stamp from the system date and time: month and day without a leading zero, a
// four-digit year, hour and minute two digits each ("7/5/1994 08:03"), 16 characters at most.
void make_time_stamp();
