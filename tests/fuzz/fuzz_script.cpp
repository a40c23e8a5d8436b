// Fuzz target: the key script parser on any text (it says why a script is bad, never ends
// the process).
#include <string>
#include <vector>

#include "platform/terminal/scripted_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<plat::ScriptStep> steps;
    std::string error;
    plat::parse_key_script(std::string(reinterpret_cast<const char*>(data), size), steps, error);
    return 0;
}
