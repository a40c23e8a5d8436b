// The vendor information pages that Confirm Drive offers: Exabyte 8 mm tapes (8200 and 8500
// families), WangDAT and HP DAT tapes, and Choice RAID arrays; each sends its own commands
// to cur_target and prints selected bytes as numbers or named bits.
#pragma once

void exabyte_page();
void wangdat_page();
void hp_tape_page();
void choice_raid_page();

// The SCSI-2 mode pages 01h, 02h and 10h (and 0Fh, data compression, when asked) from row 7:
// the second screen of the Exabyte and WangDAT pages.
void mode_page_summary(bool compression);
