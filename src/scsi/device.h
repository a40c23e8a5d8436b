// The selected device and what is known about it: written by the scan and the selection,
// refreshed by the helpers that read a drive's type, identity and capacity.
#pragma once
#include <atomic>
#include <cstdint>

#include "state/state.h"

struct DeviceState {
    int16_t cur_adapter = 0;
    std::atomic<int16_t> cur_target{-1};  // -1: no device selected
    int8_t cur_lun = 0;
    int16_t adapter_count = 0;
    std::atomic<uint16_t> dev_type{0};
    int32_t block_size = 0;
    int64_t last_lba = 0;  // 64 bits: READ CAPACITY(16) of a disk of 2^32 blocks or more
    char inq_vendor[9] = {};
    char inq_product[17] = {};
    int16_t tape_block_size = 4;
};
