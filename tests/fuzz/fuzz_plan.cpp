// Fuzz target: the station's plan parser on any text, and the station's reading of a child's
// event lines for a drive of a plan it took. The input is the plan, then, after a line "%%",
// the event lines; each part says why it is bad or is read, never ends the process.
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "station/plan.h"
#include "station/station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find("\n%%\n");
    std::string plan_text = input.substr(0, cut);
    station::Plan plan;
    std::string error;
    if (!station::parse_plan(plan_text, "plan.toml", "/nonexistent", plan, error)) return 0;
    if (cut == std::string::npos) return 0;
    station::Drive d;
    std::istringstream lines(input.substr(cut + 4));
    uint64_t now = 0;
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.is_object()) station::apply_event(d, e, now += 250);
    }
    station::drive_verdict(d);
    return 0;
}
