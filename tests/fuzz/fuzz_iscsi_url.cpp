// Fuzz target: the iSCSI portal setting parser and the adapter name made from what it accepts.
#include <cstring>
#include <string>

#include "platform/aspi/iscsi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A setting comes from the environment: it ends at its first NUL.
    std::string url(reinterpret_cast<const char*>(data),
                    strnlen(reinterpret_cast<const char*>(data), size));
    plat::aspi::IscsiPortal p;
    std::string error;
    if (plat::aspi::parse_iscsi_url(url, p, error)) {
        char id[17];
        plat::aspi::iscsi_adapter_id(p, id);
        if (std::strlen(id) != 16) __builtin_trap();  // always 16 characters, blank padded
    }
    return 0;
}
