// The one program state: every program-wide variable, with the width the program relies on.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/aspi/srb.h"
#include "platform/dos.h"
#include "ui/menu_record.h"

// The ASPI request block used by every command helper (its layout: platform/aspi/srb.h).
constexpr int SRB_SIZE = plat::aspi::srb::SIZE;

// Bits of option_flags, one per entry of the Options menu.
enum : int {
    OPTION_DESTRUCTIVE = 0,   // destructive tests and writes allowed
    OPTION_LOCK_TARGET0 = 1,  // target 0 cannot be selected
};

// The single-user groups live with their owners (their types are declared there, so that a
// change to one recompiles its users only); the program state holds one of each.
enum class Verdict : uint8_t;  // scsi/request.h; 0 is NotSent
struct BlockMapState;          // ui/block_map.h
struct ConfidenceState;        // disktests/confidence.h

struct ProgramState {
    ProgramState();  // every group as before start-up
    ~ProgramState();
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;

    // The selected device and what is known about it.
    int16_t cur_adapter = 0;
    std::atomic<int16_t> cur_target{-1};
    int8_t cur_lun = 0;
    int16_t adapter_count = 0;
    std::atomic<uint16_t> dev_type{0};
    int32_t block_size = 0;
    int64_t last_lba = 0;  // 64 bits: READ CAPACITY(16) of a disk of 2^32 blocks or more
    char inq_vendor[9] = {};
    char inq_product[17] = {};
    int16_t tape_block_size = 4;

    // Transfer buffer and options.
    plat::DosBlock xfer_buf;
    uint32_t xfer_buf_size = 0;
    uint16_t option_flags = 1 << OPTION_LOCK_TARGET0;

    // Last request.
    int16_t last_status = -1;
    Verdict last_verdict{};  // of the last request on io_srb, NotSent at first
    // Why a request the target did not fail failed all the same: the host adapter status of
    // the request, or the program's own reason (HS_ codes of scsi/aspi.h).
    uint8_t last_host_status = 0;
    uint8_t sense_data[128] = {};
    alignas(8) uint8_t io_srb[SRB_SIZE] = {};

    // The watchdog and the hot keys: read and written by the interrupt hooks while the
    // foreground runs (each a single aligned word or byte).
    std::atomic<uint8_t> cur_opcode{0};
    std::atomic<uint16_t> cmd_in_flight{0};
    std::atomic<uint32_t> cmd_ticks{0};
    std::atomic<uint8_t> cmd_timed_out{0};
    std::atomic<uint16_t> test_active{0};
    std::atomic<uint16_t> hotkey_pending{0};
    std::atomic<uint8_t> hotkey_busy{0};

    // The SCSI manager: its entry point once bound, the adapter count of the last accepted
    // host adapter inquiry, and the blocks and answer areas of the requests that do not use
    // io_srb or xfer_buf (they stay valid while a request that was given up may still end).
    uint32_t aspi_entry = 0;
    uint16_t aspi_adapter_count = 0;
    alignas(8) uint8_t ha_srb[64] = {};
    alignas(8) uint8_t type_srb[SRB_SIZE] = {};
    uint8_t type_answer[6] = {};
    uint8_t capacity_answer[8] = {};
    uint8_t capacity16_answer[32] = {};  // READ CAPACITY(16) of a disk of 2^32 blocks or more
    // The user-defined command: its bytes, their count and the data length.
    uint8_t user_cdb[12] = {};
    int16_t user_cdb_len = 0;
    uint16_t user_data_len = 0;

    // Screen, menus and keys.
    int16_t help_context = 0;
    int16_t error_count = 0;
    uint16_t key_left = 0, key_right = 0, key_ctrl_left = 0, key_ctrl_right = 0;
    uint8_t last_key = 0;
    int16_t scan_list_width = 36;  // columns of the device list to clear: the widest line yet
    uint16_t video_mode = 3;
    int16_t saved_cursor[2] = {0, 0};

    // Shared text buffers.
    char msg_buf[98] = {};
    char time_stamp[17] = {};

    std::array<MenuRecord, MENU_SLOTS> menus{};

    // Line input and the buffer files.
    int buffer_fd = -1;

    // Owned by one feature each.
    std::unique_ptr<BlockMapState> block_map;
    std::unique_ptr<ConfidenceState> confidence;
};

extern ProgramState g;

// Puts every variable back to its value before start-up (tests call it between cases).
void reset_program_state();
