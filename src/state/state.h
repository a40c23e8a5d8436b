// The one program state: one instance of each group for the whole run and one reset. Each
// group's type is declared beside its owner, so that a change to one recompiles its users
// only. This header includes none of them: every layer may name g, and reaches only the
// groups whose headers its layer may include.
#pragma once

struct DeviceState;      // scsi/device.h: the selected device and what is known about it
struct RequestState;     // scsi/request.h: the transfer buffer and the last request
struct WatchdogState;    // scsi/watchdog.h: shared with the interrupt hooks
struct UiState;          // ui/ui_state.h: screen, menus, keys, options, text buffers
struct PageState;        // resident/pages.h
struct BlockMapState;    // ui/block_map.h
struct ConfidenceState;  // disktests/confidence.h
struct RunState;         // outcome/outcome.h: the tally of the test run in progress

struct ProgramState {
    DeviceState& device;
    RequestState& request;
    WatchdogState& watchdog;
    UiState& ui;
    PageState& pages;
    BlockMapState& block_map;
    ConfidenceState& confidence;
    RunState& run;
};

extern ProgramState g;

// Puts every group back to its value before start-up (tests call it between cases).
void reset_program_state();
