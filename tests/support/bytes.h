// The tests' byte packing is the platform's own (big-endian SCSI fields, little-endian SRB
// fields), named here once for every test; Bytes is a CDB or a data buffer.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/aspi/scsi.h"

namespace qvt {

using Bytes = std::vector<uint8_t>;

using plat::aspi::get_be16;
using plat::aspi::get_be24;
using plat::aspi::get_be32;
using plat::aspi::get_le32;
using plat::aspi::put_be;
using plat::aspi::put_le32;

}  // namespace qvt
