// The conformance table and its runner. Each row starts from a freshly opened backend (a
// power-on of the sim bus, a new login to tgtd), so no row depends on another.
#include "conformance/conformance.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/aspi/manager.h"
#include "support/backend_run.h"
#include "support/cdb.h"

namespace qvt::conf {
namespace {

using namespace plat::aspi;

// What tgtd answers where no standard triple fits.
constexpr Sense CANNOT_WRITE_INCOMPATIBLE{0x5, 0x30, 0x05};
constexpr Sense BLANK_CHECK_ALONE{0x8, 0x00, 0x00};

constexpr uint8_t UNDEFINED_OPCODE = 0x02;  // no command of disks, tapes or CD-ROMs

const Bytes TUR = cdb6(OP_TEST_UNIT_READY, 0, 0);

// Why the kernel's devices (sg, QEMU's and scsi_debug's targets) answer otherwise.
const char* SG_UA_TAKEN = "the kernel took the power-on unit attention when it scanned the bus";
const char* QEMU_NO_INFO = "QEMU names no block";
const char* QEMU_LACKS = "QEMU does not implement it";

const char* kind_name(Kind k) {
    return k == Kind::Disk ? "Disk" : k == Kind::Tape ? "Tape" : "Cdrom";
}

Bytes pattern(uint32_t n, uint8_t seed) {
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
    return b;
}

// ---- Steps ----

Step cmd(std::string what, Bytes cdb, Expect want) {
    return {std::move(what), std::move(cdb), Dir::None, 0, {}, want, {}, {}};
}
Step in(std::string what, Bytes cdb, uint32_t len, Expect want) {
    return {std::move(what), std::move(cdb), Dir::In, len, {}, want, {}, {}};
}
Step out(std::string what, Bytes cdb, Bytes data, Expect want) {
    uint32_t len = uint32_t(data.size());
    return {std::move(what), std::move(cdb), Dir::Out, len, std::move(data), want, {}, {}};
}

// ---- What data must hold ----

// A byte in hex (a failure message takes each value in a stream of its own).
std::string hex(unsigned v) {
    char s[16];
    std::snprintf(s, sizeof s, "%02Xh", v);
    return s;
}

// Whether the target of the row being run hands back its own buffer past the data sent.
bool tail_is_stale = false;

::testing::AssertionResult untouched_from(const Reply& r, size_t from) {
    if (tail_is_stale) return ::testing::AssertionSuccess();
    for (size_t i = from; i < r.data.size(); ++i)
        if (r.data[i] != UNTOUCHED)
            return ::testing::AssertionFailure()
                   << "byte " << i << " of " << r.data.size() << " was written, past the data sent";
    return ::testing::AssertionSuccess();
}
DataCheck nothing_lands() {
    return [](const Reply& r) { return untouched_from(r, 0); };
}
DataCheck holds(Bytes want) {
    return [want](const Reply& r) {
        auto at = std::mismatch(want.begin(), want.end(), r.data.begin(), r.data.end());
        if (at.first == want.end()) return untouched_from(r, want.size());
        return ::testing::AssertionFailure()
               << "the data differ from what was written at byte " << (at.first - want.begin());
    };
}
// The first n bytes of want, the rest not looked at.
DataCheck begins_with(const Bytes& want, size_t n) {
    return [head = Bytes(want.begin(), want.begin() + long(n))](const Reply& r) {
        if (r.data.size() >= head.size() && std::equal(head.begin(), head.end(), r.data.begin()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the first bytes differ from what was written";
    };
}
// Standard INQUIRY data: this device type, at least the 36 standard bytes, ASCII names.
DataCheck inquiry_of(uint8_t type) {
    return [type](const Reply& r) {
        const uint8_t* d = r.data.data();
        if ((d[0] & 0x1F) != type || (d[0] >> 5) != 0)
            return ::testing::AssertionFailure() << "peripheral byte " << hex(d[0]);
        if (d[4] < 31) return ::testing::AssertionFailure() << "additional length " << int(d[4]);
        for (int i = 8; i < 36; ++i)
            if (d[i] < 0x20 || d[i] > 0x7E)
                return ::testing::AssertionFailure()
                       << "byte " << i << " of the names is " << hex(d[i]);
        return ::testing::AssertionSuccess();
    };
}
DataCheck capacity_of(const Unit& u) {
    return [u](const Reply& r) {
        uint32_t last = get_be32(r.data.data()), size = get_be32(r.data.data() + 4);
        if (last == u.blocks - 1 && size == u.block_size) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "last block " << last << " of " << size << " bytes, wanted " << u.blocks - 1
               << " of " << u.block_size;
    };
}
// Fixed-format sense data returned as the data of REQUEST SENSE.
DataCheck sense_data(Sense want) {
    return [want](const Reply& r) {
        const uint8_t* d = r.data.data();
        if ((d[0] & 0x7F) == 0x70 && d[7] >= 10 &&
            Sense{uint8_t(d[2] & 0x0F), d[12], d[13]} == want)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "sense data " << hex(d[0]) << ", " << hex(d[2] & 0x0F) << "/" << hex(d[12]) << "/"
               << hex(d[13]) << ", wanted " << hex(want.key) << "/" << hex(want.asc) << "/"
               << hex(want.ascq);
    };
}
// A mode parameter header with one block descriptor of this block length.
DataCheck block_length_is(uint32_t want) {
    return [want](const Reply& r) {
        const uint8_t* d = r.data.data();
        if (d[3] != 8) return ::testing::AssertionFailure() << "descriptor length " << int(d[3]);
        uint32_t len = get_be24(d + 9);
        if (len != want) return ::testing::AssertionFailure() << "block length " << len;
        return untouched_from(r, d[0] + 1u);
    };
}

// A vital product data page: this device type and page code, its length inside the buffer,
// nothing written past it.
::testing::AssertionResult vpd_page(const Reply& r, uint8_t type, uint8_t page) {
    const uint8_t* d = r.data.data();
    if ((d[0] & 0x1F) != type || d[1] != page)
        return ::testing::AssertionFailure()
               << "peripheral " << hex(d[0]) << ", page " << hex(d[1]);
    uint32_t n = get_be16(d + 2);
    if (4 + n > r.data.size()) return ::testing::AssertionFailure() << "page length " << n;
    return untouched_from(r, 4 + n);
}
// Page 00h: the pages in ascending order, these among them.
DataCheck vpd_lists(uint8_t type, Bytes pages) {
    return [type, pages](const Reply& r) {
        if (auto ok = vpd_page(r, type, 0x00); !ok) return ok;
        const uint8_t* d = r.data.data();
        uint32_t n = get_be16(d + 2);
        for (uint32_t i = 1; i < n; ++i)
            if (d[4 + i] <= d[3 + i])
                return ::testing::AssertionFailure() << "the list is not in ascending order";
        for (uint8_t p : pages)
            if (std::find(d + 4, d + 4 + n, p) == d + 4 + n)
                return ::testing::AssertionFailure() << "page " << hex(p) << " is not listed";
        return ::testing::AssertionSuccess();
    };
}
// Page 80h: a serial number of printable ASCII.
DataCheck serial_number(uint8_t type) {
    return [type](const Reply& r) {
        if (auto ok = vpd_page(r, type, 0x80); !ok) return ok;
        const uint8_t* d = r.data.data();
        uint32_t n = get_be16(d + 2);
        if (n == 0) return ::testing::AssertionFailure() << "no serial number";
        for (uint32_t i = 0; i < n; ++i)
            if (d[4 + i] < 0x20 || d[4 + i] > 0x7E)
                return ::testing::AssertionFailure() << "serial byte " << i << " " << hex(d[4 + i]);
        return ::testing::AssertionSuccess();
    };
}
// Page 83h: designators that fit the page, one of them naming the logical unit by a T10
// vendor id, an EUI-64, an NAA name or a SCSI name string.
DataCheck identifies_the_unit(uint8_t type) {
    return [type](const Reply& r) {
        if (auto ok = vpd_page(r, type, 0x83); !ok) return ok;
        const uint8_t* d = r.data.data();
        uint32_t n = get_be16(d + 2);
        bool unit = false;
        for (uint32_t at = 4; at < 4 + n; at += 4u + d[at + 3]) {
            if (at + 4 > 4 + n || at + 4 + d[at + 3] > 4 + n)
                return ::testing::AssertionFailure() << "designator at " << at << " runs past";
            uint8_t assoc = (d[at + 1] >> 4) & 3, kind = d[at + 1] & 0x0F;
            if (assoc == 0 && (kind == 1 || kind == 2 || kind == 3 || kind == 8)) unit = true;
        }
        if (!unit) return ::testing::AssertionFailure() << "no designator names the unit";
        return ::testing::AssertionSuccess();
    };
}
// A LUN list of whole entries holding this LUN (peripheral addressing), cut at alloc bytes.
DataCheck lun_list(uint8_t lun, uint32_t alloc) {
    return [lun, alloc](const Reply& r) {
        const uint8_t* d = r.data.data();
        uint32_t n = get_be32(d);
        if (n == 0 || n % 8) return ::testing::AssertionFailure() << "LUN list length " << n;
        uint32_t landed = std::min<uint32_t>(8 + n, alloc);
        if (alloc >= 8 + n) {
            bool found = false;
            for (uint32_t at = 8; at < 8 + n; at += 8)
                if (d[at] == 0 && d[at + 1] == lun) found = true;
            if (!found) return ::testing::AssertionFailure() << "LUN " << int(lun) << " not listed";
        }
        return untouched_from(r, landed);
    };
}

::testing::AssertionResult meets(const Reply& r, const Expect& e) {
    switch (e.status) {
        case Expect::Status::Any:
            return ::testing::AssertionSuccess();
        case Expect::Status::Good:
            return good(r);
        case Expect::Status::NoDevice:
            if (r.status == srb::SS_NO_DEVICE) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << describe(r) << ", wanted no device";
        case Expect::Status::Overrun:
            if (r.status == srb::SS_ERR && r.target == 0 && r.host == srb::HS_DATA_OVERRUN)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << describe(r) << ", wanted a data over-run";
        case Expect::Status::Check:
            break;
    }
    if (auto ok = check(r, e.key, e.asc, e.ascq); !ok) return ok;
    if (e.info >= 0 && (!r.valid() || r.info() != uint32_t(e.info)))
        return ::testing::AssertionFailure()
               << "information " << r.info() << (r.valid() ? "" : " (not valid)") << ", wanted "
               << e.info;
    auto flag = [](int8_t want, bool got) { return want < 0 || bool(want) == got; };
    if (!flag(e.filemark, r.filemark()) || !flag(e.eom, r.eom()) || !flag(e.ili, r.ili()))
        return ::testing::AssertionFailure() << "sense flags " << hex(r.sense[2] & 0xE0);
    return ::testing::AssertionSuccess();
}

// Takes the unit attention of the fresh backend: TEST UNIT READY until it is GOOD.
void settle(plat::aspi::Backend& b, const Unit& u) {
    for (int i = 0; i < 4; ++i) {
        Reply r = exec(b, {u.adapter, u.target, TUR, Dir::None, 0, {}, u.lun});
        if (good(r)) return;
        ASSERT_TRUE(check(r, 0x6, r.sense[12], r.sense[13])) << "not ready";  // UNIT ATTENTION
    }
    FAIL() << "the unit keeps reporting unit attentions";
}

}  // namespace

std::vector<Case> cases(const Target& t) {
    const Unit &d = t.disk, &cd = t.cdrom;
    const Bytes record = pattern(512, 3), blocks = pattern(8 * d.block_size, 11);
    const Bytes defect_list = {0, 0, 0, 4, 0, 0, 0x10, 0};  // one block: 4096
    std::vector<Case> table;
    auto add = [&](std::string name, Kind k, bool power_on, std::vector<Step> steps) {
        table.push_back({std::move(name), k, power_on, std::move(steps)});
    };

    for (Kind k : {Kind::Disk, Kind::Tape, Kind::Cdrom}) {
        const std::string n = kind_name(k);
        const uint8_t type = k == Kind::Disk ? 0x00 : k == Kind::Tape ? 0x01 : 0x05;
        // INQUIRY is answered with a unit attention pending, and leaves it pending; TEST UNIT
        // READY reports it once.
        add("UnitAttentionAfterPowerOn" + n, k, true,
            {in("INQUIRY", cdb6(OP_INQUIRY, 0, 36), 36, GOOD).reads(inquiry_of(type)),
             in("INQUIRY of 5 bytes", cdb6(OP_INQUIRY, 0, 5), 36, GOOD).reads([](const Reply& r) {
                 return untouched_from(r, 5);
             }),
             cmd("TEST UNIT READY", TUR, fails(sense::POWER_ON_RESET))
                 .differs(Column::Sg, GOOD, SG_UA_TAKEN),
             cmd("TEST UNIT READY again", TUR, GOOD)});
        add("UnknownOpcode" + n, k, false,
            {cmd("undefined opcode", cdb6(UNDEFINED_OPCODE, 0, 0), fails(sense::INVALID_OPCODE))});
        // A page code without EVPD is a bad field.
        Step no_evpd = in("INQUIRY page 80h, EVPD 0", {OP_INQUIRY, 0, 0x80, 0, 36, 0}, 36,
                          fails(sense::INVALID_FIELD_IN_CDB))
                           .reads(nothing_lands());
        if (k == Kind::Tape)
            no_evpd = std::move(no_evpd).differs(
                Column::Sg, GOOD, "scsi_debug's tape ignores the page code without EVPD");
        add("InquiryPageWithoutEvpd" + n, k, false, {std::move(no_evpd)});
    }
    for (Kind k : {Kind::Disk, Kind::Tape, Kind::Cdrom}) {
        const uint8_t type = k == Kind::Disk ? 0x00 : k == Kind::Tape ? 0x01 : 0x05;
        Step list = in("INQUIRY page 00h", {OP_INQUIRY, 1, 0x00, 0, 255, 0}, 255, GOOD)
                        .reads(vpd_lists(type, {0x00, 0x80, 0x83}));
        Step serial = in("INQUIRY page 80h", {OP_INQUIRY, 1, 0x80, 0, 255, 0}, 255, GOOD)
                          .reads(serial_number(type));
        Step names = in("INQUIRY page 83h", {OP_INQUIRY, 1, 0x83, 0, 255, 0}, 255, GOOD)
                         .reads(identifies_the_unit(type));
        if (k != Kind::Tape) {  // QEMU's devices; the tape is scsi_debug's
            names = std::move(names)
                        .differs(Column::Sg, GOOD,
                                 "QEMU names a device by a vendor-specific designator unless "
                                 "given a serial number or a WWN")
                        .reads_as(Column::Sg,
                                  [type](const Reply& r) { return vpd_page(r, type, 0x83); });
            const char* QEMU_NO_SERIAL = "QEMU's devices have no serial number unless given one";
            list = std::move(list)
                       .differs(Column::Sg, GOOD, QEMU_NO_SERIAL)
                       .reads_as(Column::Sg, vpd_lists(type, {0x00, 0x83}));
            serial = std::move(serial).differs(Column::Sg, fails(sense::INVALID_FIELD_IN_CDB),
                                               QEMU_NO_SERIAL);
        }
        add(std::string("VitalProductData") + kind_name(k), k, false,
            {std::move(list), std::move(serial), std::move(names),
             in("INQUIRY of a page it has not", {OP_INQUIRY, 1, 0x81, 0, 255, 0}, 255,
                fails(sense::INVALID_FIELD_IN_CDB))
                 .reads(nothing_lands())});
    }
    // REPORT LUNS with a pending unit attention: answered, the attention kept.
    auto report_luns = [](uint32_t alloc) {
        Bytes c = {OP_REPORT_LUNS, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        put_be(&c[6], alloc, 4);
        return c;
    };
    add("ReportLuns", Kind::Disk, true,
        {in("REPORT LUNS", report_luns(256), 256, GOOD).reads(lun_list(d.lun, 256)),
         in("REPORT LUNS cut to 16 bytes", report_luns(16), 256, GOOD).reads(lun_list(d.lun, 16)),
         in("REPORT LUNS cut to 8 bytes", report_luns(8), 256, GOOD)
             .reads(lun_list(d.lun, 8))
             .differs(Column::Tgtd, fails(sense::INVALID_FIELD_IN_CDB),
                      "tgtd refuses allocation lengths below 16, as SPC-3 had it")
             .differs(Column::Sg, fails(sense::INVALID_FIELD_IN_CDB),
                      "QEMU refuses allocation lengths below 16, as SPC-3 had it"),
         cmd("TEST UNIT READY", TUR, fails(sense::POWER_ON_RESET))
             .differs(Column::Sg, GOOD, SG_UA_TAKEN)});
    const char* SG_NO_NODE = "the kernel makes no sg node for a LUN without a unit";
    // A LUN with no unit behind it: INQUIRY says so (qualifier 3, type 1Fh), the rest fail.
    add("AbsentLun", Kind::Disk, false,
        {in("INQUIRY", cdb6(OP_INQUIRY, 0, 36), 36, GOOD)
             .reads([](const Reply& r) {
                 if (r.data[0] == 0x7F) return ::testing::AssertionSuccess();
                 return ::testing::AssertionFailure() << "peripheral byte " << hex(r.data[0]);
             })
             .to_next_lun()
             .differs(Column::Sg, NO_DEVICE, SG_NO_NODE),
         cmd("TEST UNIT READY", TUR, fails(sense::LUN_NOT_SUPPORTED))
             .to_next_lun()
             .differs(Column::Sg, NO_DEVICE, SG_NO_NODE)});
    // REQUEST SENSE reports a pending unit attention as its data, and so clears it.
    const char* TGTD_UA = "tgtd fails REQUEST SENSE with the unit attention and keeps it";
    add("RequestSenseTakesTheUnitAttention", Kind::Disk, true,
        {in("REQUEST SENSE", cdb6(OP_REQUEST_SENSE, 0, 18), 18, GOOD)
             .reads(sense_data(sense::POWER_ON_RESET))
             .differs(Column::Tgtd, fails(sense::POWER_ON_RESET), TGTD_UA)
             .differs(Column::Sg, GOOD, SG_UA_TAKEN)
             .reads_as(Column::Sg, sense_data(sense::NO_SENSE)),
         cmd("TEST UNIT READY", TUR, GOOD)
             .differs(Column::Tgtd, fails(sense::POWER_ON_RESET), TGTD_UA)});

    // SBC does not ask for the address in the information field; tgtd leaves it out.
    const Expect OUT_OF_RANGE = fails(sense::LBA_OUT_OF_RANGE);
    const char* TGTD_NO_INFO = "tgtd names no block";
    // tgtd's CD-ROM checks no address: its read of the image fails, with stale data.
    const Expect TGTD_CD_RANGE = fails(sense::UNRECOVERED_READ_ERROR);
    const char* TGTD_CD_UNCHECKED = "tgtd's CD-ROM checks no range";
    for (Kind k : {Kind::Disk, Kind::Cdrom}) {
        const Unit& u = t.unit(k);
        const std::string n = kind_name(k);
        Step pmi = in("READ CAPACITY at block 1 without PMI", cdb10(OP_READ_CAPACITY10, 1, 0), 8,
                      fails(sense::INVALID_FIELD_IN_CDB));
        // The block that is out of range is named; nothing lands in the buffer.
        Step past = in("READ(10) of the block after the last", cdb10(OP_READ10, u.blocks, 1),
                       u.block_size, OUT_OF_RANGE.with_info(u.blocks))
                        .reads(nothing_lands())
                        .differs(Column::Sg, OUT_OF_RANGE, QEMU_NO_INFO)
                        .reads_as(Column::Sg, nothing_lands());
        Step across = in("READ(10) across the last block", cdb10(OP_READ10, u.blocks - 1, 2),
                         2 * u.block_size, OUT_OF_RANGE)
                          .reads(nothing_lands());
        if (k == Kind::Cdrom) {
            pmi = std::move(pmi).differs(Column::Tgtd, GOOD,
                                         "the field is reserved for a CD-ROM: tgtd's ignores it");
            past = std::move(past).differs(Column::Tgtd, TGTD_CD_RANGE, TGTD_CD_UNCHECKED);
            across = std::move(across).differs(Column::Tgtd, TGTD_CD_RANGE, TGTD_CD_UNCHECKED);
        } else {
            past = std::move(past).differs(Column::Tgtd, OUT_OF_RANGE, TGTD_NO_INFO);
        }
        add("ReadCapacity" + n, k, false,
            {in("READ CAPACITY", cdb10(OP_READ_CAPACITY10, 0, 0), 8, GOOD).reads(capacity_of(u)),
             std::move(pmi)});
        add("ReadPastTheEnd" + n, k, false,
            {std::move(past), std::move(across),
             in("READ(10) of the last block", cdb10(OP_READ10, u.blocks - 1, 1), u.block_size,
                GOOD)});
    }
    // The sense went with the CHECK CONDITION; REQUEST SENSE after it has nothing to report.
    add("RequestSenseAfterCheckCondition", Kind::Disk, false,
        {in("READ(10) past the end", cdb10(OP_READ10, d.blocks, 1), d.block_size,
            fails(sense::LBA_OUT_OF_RANGE)),
         in("REQUEST SENSE", cdb6(OP_REQUEST_SENSE, 0, 18), 18, GOOD)
             .reads(sense_data(sense::NO_SENSE))
             .differs(Column::Sg, GOOD,
                      "QEMU keeps a device's last sense for REQUEST SENSE, unless the adapter's "
                      "driver fetched it itself (lsi53c895a's does: NO SENSE)")
             .reads_as(Column::Sg, [](const Reply& r) {
                 if (sense_data(sense::NO_SENSE)(r)) return ::testing::AssertionSuccess();
                 return sense_data(sense::LBA_OUT_OF_RANGE)(r);
             })});
    add("WriteAndReadBack", Kind::Disk, false,
        {out("WRITE(10) of 8 blocks", cdb10(OP_WRITE10, 100, 8), blocks, GOOD),
         in("READ(10) of them", cdb10(OP_READ10, 100, 8), uint32_t(blocks.size()), GOOD)
             .reads(holds(blocks)),
         out("WRITE(10) past the end", cdb10(OP_WRITE10, d.blocks, 1), Bytes(d.block_size, 0),
             OUT_OF_RANGE.with_info(d.blocks))
             .differs(Column::Tgtd, OUT_OF_RANGE, TGTD_NO_INFO)
             .differs(Column::Sg, OUT_OF_RANGE, QEMU_NO_INFO)});
    // A data length shorter than the transfer the CDB names is the host's data over-run,
    // whichever transport carries it.
    const char* SG_SHORT_BUFFER =
        "what the kernel makes of a buffer shorter than the transfer is its HBA driver's; "
        "not measured on the guest";
    add("DataLengthShorterThanTheTransfer", Kind::Disk, false,
        {in("READ(10) of 2 blocks into one block's room", cdb10(OP_READ10, 300, 2), d.block_size,
            OVERRUN)
             .differs(Column::Sg, ANY, SG_SHORT_BUFFER),
         out("WRITE(10) of 1 block from half a block", cdb10(OP_WRITE10, 300, 1),
             Bytes(d.block_size / 2, 0), OVERRUN)
             .differs(Column::Sg, ANY, SG_SHORT_BUFFER)});
    add("WriteAndVerifyThenRead", Kind::Disk, false,
        {out("WRITE AND VERIFY(10) of 8 blocks", cdb10(OP_WRITE_VERIFY10, 200, 8), blocks, GOOD),
         in("READ(10) of them", cdb10(OP_READ10, 200, 8), uint32_t(blocks.size()), GOOD)
             .reads(holds(blocks))});
    // BYTCHK 0: the medium is checked, no data moves.
    add("VerifyWithoutByteCheck", Kind::Disk, false,
        {cmd("VERIFY(10) of 128 blocks", cdb10(OP_VERIFY10, 0, 128), GOOD),
         cmd("VERIFY(10) across the last block", cdb10(OP_VERIFY10, d.blocks - 1, 2), OUT_OF_RANGE)
             .differs(Column::Tgtd, GOOD, "tgtd checks nothing of a VERIFY without BYTCHK")
             .differs(Column::Sg, GOOD, "QEMU checks nothing of a VERIFY without BYTCHK")});
    add("ModeSenseBlockDescriptor", Kind::Disk, false,
        {in("MODE SENSE(6) of all pages", cdb6(OP_MODE_SENSE6, 0, 0x3F00FF), 255, GOOD)
             .reads(block_length_is(d.block_size)),
         in("MODE SENSE(6) of a page it has not", cdb6(OP_MODE_SENSE6, 0, 0x2E00FF), 255,
            fails(sense::INVALID_FIELD_IN_CDB))});
    add("CdromRefusesWrites", Kind::Cdrom, false,
        {out("WRITE(10)", cdb10(OP_WRITE10, 0, 1), Bytes(cd.block_size, 0x5A),
             fails(sense::INVALID_OPCODE))
             .differs(Column::Tgtd, fails(CANNOT_WRITE_INCOMPATIBLE),
                      "tgtd's CD-ROM takes WRITE(10) and refuses it for the medium")
             .differs(Column::Sg, fails(sense::WRITE_PROTECTED),
                      "QEMU's CD-ROM takes WRITE(10) and refuses it as write protected"),
         in("READ(10) of block 0", cdb10(OP_READ10, 0, 1), cd.block_size, GOOD)});

    // Tape: one record, a filemark, then end of data.
    const std::vector<Step> one_file = {
        cmd("REWIND", cdb6(OP_REWIND, 0, 0), GOOD),
        out("WRITE(6) of a 512-byte record", cdb6(OP_WRITE6, 0, 512), record, GOOD),
        cmd("WRITE FILEMARKS", cdb6(OP_WRITE_FILEMARKS, 0, 1), GOOD),
        cmd("REWIND", cdb6(OP_REWIND, 0, 0), GOOD)};
    auto after_one_file = [&](std::vector<Step> more) {
        std::vector<Step> s = one_file;
        for (Step& m : more) s.push_back(std::move(m));
        s.push_back(cmd("REWIND at the end", cdb6(OP_REWIND, 0, 0), GOOD));
        return s;
    };
    // SSC's END-OF-DATA DETECTED; tgtd gives BLANK CHECK alone, and data with it.
    const Expect END_OF_DATA = fails(sense::END_OF_DATA);
    const char* TGTD_EOD = "tgtd's BLANK CHECK has no ASC";
    const char* SG_TAPE_HEAD = "scsi_debug's tape keeps only the first 4 bytes of a block";
    add("TapeFilemarkAndEndOfData", Kind::Tape, false,
        after_one_file({in("READ(6) of the record", cdb6(OP_READ6, 0, 512), 512, GOOD)
                            .reads(holds(record))
                            .differs(Column::Sg, GOOD, SG_TAPE_HEAD)
                            .reads_as(Column::Sg, begins_with(record, 4)),
                        in("READ(6) at the filemark", cdb6(OP_READ6, 0, 512), 512,
                           fails(sense::FILEMARK_DETECTED).with_filemark().with_info(512)),
                        in("READ(6) at end of data", cdb6(OP_READ6, 0, 512), 512, END_OF_DATA)
                            .reads(nothing_lands())
                            .differs(Column::Tgtd, fails(BLANK_CHECK_ALONE), TGTD_EOD)}));
    // A record shorter than asked for: ILI and the residue; only the record's bytes land.
    add("TapeShortRecord", Kind::Tape, false,
        after_one_file({in("READ(6) of 1024 bytes", cdb6(OP_READ6, 0, 1024), 1024,
                           fails(sense::NO_SENSE).with_ili().with_info(512))
                            .reads(holds(record))
                            .differs(Column::Sg, fails(sense::NO_SENSE).with_ili().with_info(512),
                                     SG_TAPE_HEAD)
                            .reads_as(Column::Sg, begins_with(record, 4))}));
    add("TapeSpaceOverTheFilemark", Kind::Tape, false,
        after_one_file({cmd("SPACE one filemark", cdb6(OP_SPACE, 1, 1), GOOD),
                        in("READ(6) at end of data", cdb6(OP_READ6, 0, 512), 512, END_OF_DATA)
                            .differs(Column::Tgtd, fails(BLANK_CHECK_ALONE), TGTD_EOD)}));

    // Fixed 512-byte blocks through MODE SELECT (PF set, as tgtd wants it), a count of blocks
    // in READ(6) and WRITE(6), the residue in blocks; then variable blocks again.
    auto mode_select = [](uint32_t block_len) {
        Bytes p = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0, 0};  // buffered, one descriptor
        put_be(&p[9], block_len, 3);
        return out("MODE SELECT(6) of " + std::to_string(block_len) + "-byte blocks",
                   {OP_MODE_SELECT6, 0x10, 0, 0, 12, 0}, p, GOOD);
    };
    const Bytes two_blocks = pattern(1024, 5);
    add("TapeFixedBlocks", Kind::Tape, false,
        {mode_select(512),
         in("MODE SENSE(6)", cdb6(OP_MODE_SENSE6, 0, 12), 12, GOOD).reads(block_length_is(512)),
         cmd("REWIND", cdb6(OP_REWIND, 0, 0), GOOD),
         out("WRITE(6) of 2 blocks", cdb6(OP_WRITE6, 1, 2), two_blocks, GOOD),
         cmd("WRITE FILEMARKS", cdb6(OP_WRITE_FILEMARKS, 0, 1), GOOD),
         cmd("REWIND", cdb6(OP_REWIND, 0, 0), GOOD),
         in("READ(6) of 2 blocks", cdb6(OP_READ6, 1, 2), 1024, GOOD)
             .reads(holds(two_blocks))
             .differs(Column::Sg, GOOD, SG_TAPE_HEAD)
             .reads_as(Column::Sg, begins_with(two_blocks, 4)),
         in("READ(6) at the filemark", cdb6(OP_READ6, 1, 1), 512,
            fails(sense::FILEMARK_DETECTED).with_filemark().with_info(1)),
         mode_select(0), cmd("REWIND at the end", cdb6(OP_REWIND, 0, 0), GOOD)});

    // Commands the program sends that tgtd does not implement.
    const char* TGTD_LACKS = "tgtd does not implement it";
    add("SeekDisk", Kind::Disk, false,
        {cmd("SEEK(10)", cdb10(OP_SEEK10, 4096, 0), GOOD)
             .differs(Column::Tgtd, fails(sense::INVALID_OPCODE), TGTD_LACKS),
         cmd("SEEK(10) past the end", cdb10(OP_SEEK10, d.blocks, 0), fails(sense::LBA_OUT_OF_RANGE))
             .differs(Column::Tgtd, fails(sense::INVALID_OPCODE), TGTD_LACKS)});
    add("ReassignBlocksDisk", Kind::Disk, false,
        {out("REASSIGN BLOCKS", cdb6(OP_REASSIGN_BLOCKS, 0, 0), defect_list, GOOD)
             .differs(Column::Tgtd, fails(sense::INVALID_OPCODE), TGTD_LACKS)
             .differs(Column::Sg, fails(sense::INVALID_OPCODE), QEMU_LACKS)});
    add("LogSenseSupportedPagesDisk", Kind::Disk, false,
        {in("LOG SENSE page 00h", {OP_LOG_SENSE, 0, 0x40, 0, 0, 0, 0, 0, 255, 0}, 255, GOOD)
             .reads([](const Reply& r) {
                 const uint8_t* d = r.data.data();
                 uint32_t n = get_be16(d + 2);
                 if ((d[0] & 0x3F) != 0 || n == 0 || d[4] != 0x00)
                     return ::testing::AssertionFailure() << "page " << hex(d[0]) << ", " << n;
                 return untouched_from(r, 4 + n);
             })
             .differs(Column::Tgtd, fails(sense::INVALID_OPCODE), TGTD_LACKS)
             .differs(Column::Sg, fails(sense::INVALID_OPCODE), QEMU_LACKS)});
    add("LogSenseTape", Kind::Tape, false,
        {in("LOG SENSE of the write error counters",
            {OP_LOG_SENSE, 0, 0x40 | 0x02, 0, 0, 0, 0, 0, 255, 0}, 255, GOOD)
             .differs(Column::Tgtd, fails(sense::INVALID_OPCODE), TGTD_LACKS)
             .differs(Column::Sg, fails(sense::INVALID_FIELD_IN_CDB),
                      "scsi_debug's tape has no write error counters page")});
    return table;
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    Unit any{0, 0, 0, 512, 1000};
    for (const Case& c : cases(Target{Column::Sim, "", any, any, any})) names.push_back(c.name);
    return names;
}

void run_case(const Target& t, const Case& c) {
    const Unit& u = t.unit(c.kind);
    if (u.adapter < 0) GTEST_SKIP() << "no " << kind_name(c.kind) << " on " << t.setting;
    std::vector<std::string> errors;
    auto backends = plat::aspi::make_backends(t.setting, errors);
    ASSERT_GT(backends.size(), size_t(u.adapter))
        << t.setting << ": " << (errors.empty() ? "too few adapters" : errors.front());
    plat::aspi::Backend& b = *backends[size_t(u.adapter)];
    tail_is_stale = t.stale_tail != nullptr;
    if (!c.power_on) {
        ASSERT_NO_FATAL_FAILURE(settle(b, u));
    }
    for (const Step& s : c.steps) {
        // A column that differs replaces the whole expectation, the data's included.
        const Differ* differ = nullptr;
        for (const Differ& d : s.differ)
            if (d.column == t.column) differ = &d;
        SCOPED_TRACE(differ ? s.what + " (" + differ->why + ")" : s.what);
        Reply r = exec(
            b, {u.adapter, u.target, s.cdb, s.dir, s.len, s.out, u.lun + (s.next_lun ? 1 : 0)});
        EXPECT_TRUE(meets(r, differ ? differ->want : s.want));
        if (const DataCheck& data = differ ? differ->data : s.data) {
            EXPECT_TRUE(data(r));
        }
    }
}

void run_named(const Target& t, const std::string& name) {
    for (const Case& c : cases(t))
        if (c.name == name) return run_case(t, c);
    FAIL() << "no row " << name;
}

void run_table(const Target& t) {
    for (const Case& c : cases(t)) {
        if (t.unit(c.kind).adapter < 0) continue;
        SCOPED_TRACE(c.name);
        run_case(t, c);
    }
}

}  // namespace qvt::conf
