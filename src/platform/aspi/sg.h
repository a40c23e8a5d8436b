// The Linux SCSI generic backend: one host adapter per SCSI host (and channel), target id and
// LUN from the device's H:C:T:L. A drive that holds a mounted filesystem, swap or a holder
// (device mapper, RAID) is write protected unless the setting allows it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"

namespace plat::aspi {

struct SgNode {
    std::string name;  // sgN
    int host = 0, channel = 0, target = 0, lun = 0;
};

// The sg devices of the system under root ("" is the real one), ordered by H:C:T:L.
std::vector<SgNode> sg_scan(const std::string& root);
// Why the drive behind an sg device must not be written (its disk or a partition mounted, used
// for swap, or held by another device); empty when nothing uses it.
std::string sg_in_use(const std::string& root, const std::string& name);
// Commands that a drive in use may still take: they only read or report (every other one,
// vendor commands included, is refused on such a drive).
bool sg_read_type(uint8_t opcode);

// One backend per host adapter; devices that cannot be opened add a line to errors.
std::vector<std::unique_ptr<Backend>> make_sg_backends(const std::string& root, bool allow_mounted,
                                                       std::vector<std::string>& errors);

}  // namespace plat::aspi
