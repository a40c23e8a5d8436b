// The single instance of each group of the program state.
#include "state/state.h"

#include <memory>

#include "disktests/confidence.h"
#include "outcome/outcome.h"
#include "resident/pages.h"
#include "scsi/device.h"
#include "scsi/request.h"
#include "scsi/watchdog.h"
#include "ui/block_map.h"
#include "ui/ui_state.h"

namespace {

DeviceState device;
RequestState request;
WatchdogState watchdog;
UiState ui;
PageState pages;
BlockMapState block_map;
ConfidenceState confidence;
RunState run;

template <class Group>
void renew(Group& group) {
    std::destroy_at(&group);
    std::construct_at(&group);
}

}  // namespace

// Bound before any code runs (the references are constants), whatever the order in which
// the program's files start.
constinit ProgramState g{device, request, watchdog, ui, pages, block_map, confidence, run};

void reset_program_state() {
    renew(device);
    renew(request);
    renew(watchdog);
    renew(ui);
    renew(pages);
    renew(block_map);
    renew(confidence);
    renew(run);
}
