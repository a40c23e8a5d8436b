// One table of SCSI behaviours that every backend must share, run through the backend
// interface on whatever a QV_SCSI setting brings up: the sim bus, tgtd over iSCSI, a kernel's
// devices through sg. Where a backend legitimately answers otherwise (a command tgtd does not
// implement), the row says so in that backend's column, with the reason.
//
// Adding a backend column:
//   1. a Column value below;
//   2. a Target for it: the setting and where its disk, tape and CD-ROM sit (a unit it lacks
//      keeps adapter -1, and the rows of that kind skip);
//   3. `differs` entries in conformance.cpp where it answers otherwise, each with its reason
//      (and `reads_as` where its data are still worth a look);
//   4. a test that runs the rows on that Target, as sim_conformance_test.cpp does:
//      a TEST_P over case_names() calling run_named(target, GetParam()), or one TEST
//      calling run_table(target).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/aspi/backend.h"
#include "platform/aspi/scsi.h"
#include "support/scsi_check.h"

namespace qvt::conf {

enum class Column : uint8_t { Sim, Tgtd, Sg };
enum class Kind : uint8_t { Disk, Tape, Cdrom };

// Where one kind of device sits on the backends of a setting, and its geometry.
struct Unit {
    int adapter = -1;  // index into the setting's backends; -1: the column has no such unit
    uint8_t target = 0, lun = 0;
    uint32_t block_size = 0;  // disks and CD-ROMs
    uint32_t blocks = 0;      // READ CAPACITY reports blocks - 1
};

struct Target {
    Column column = Column::Sim;
    std::string setting;  // as QV_SCSI takes it: "sim", "iscsi://127.0.0.1:3260", "sg"
    Unit disk, tape, cdrom;
    // Why this transport hands back the whole buffer, past the data the device sent holding
    // whatever its own buffer held (zeros, or an earlier command's data), or null. Where set,
    // the data checks do not look past the data sent.
    const char* stale_tail = nullptr;

    const Unit& unit(Kind k) const {
        return k == Kind::Disk ? disk : k == Kind::Tape ? tape : cdrom;
    }
};

// What one command must come back with.
struct Expect {
    // Overrun: target status GOOD with the host's data over-run/under-run (12h).
    enum class Status : uint8_t { Good, Check, NoDevice, Overrun, Any } status = Status::Good;
    uint8_t key = 0, asc = 0, ascq = 0;
    int64_t info = -1;  // the information field, with its valid bit; -1: not looked at
    int8_t filemark = -1, eom = -1, ili = -1;  // sense flags; -1: not looked at

    constexpr Expect with_info(int64_t v) const {
        Expect e = *this;
        e.info = v;
        return e;
    }
    constexpr Expect with_filemark() const {
        Expect e = *this;
        e.filemark = 1;
        return e;
    }
    constexpr Expect with_ili() const {
        Expect e = *this;
        e.ili = 1;
        return e;
    }
};
constexpr Expect GOOD{};
constexpr Expect ANY{Expect::Status::Any};
constexpr Expect NO_DEVICE{Expect::Status::NoDevice};  // the backend has nothing at the address
constexpr Expect OVERRUN{Expect::Status::Overrun};     // the device had more to move than offered
// CHECK CONDITION with this sense.
constexpr Expect fails(plat::aspi::Sense s) {
    return {Expect::Status::Check, s.key, s.asc, s.ascq};
}

// What the data of a command must hold (it sees the whole buffer, UNTOUCHED where nothing
// landed, unless the target's transport hands back its own buffer there).
using DataCheck = std::function<::testing::AssertionResult(const Reply&)>;

// A column that answers otherwise, and why that is not a fault.
struct Differ {
    Column column;
    Expect want;
    const char* why;
    DataCheck data = {};  // what its data must hold; none: not looked at
};

struct Step {
    std::string what;
    Bytes cdb;
    plat::aspi::Dir dir = plat::aspi::Dir::None;
    uint32_t len = 0;  // the buffer offered (Dir::In) or the bytes of out (Dir::Out)
    Bytes out;
    Expect want;
    std::vector<Differ> differ;
    DataCheck data;
    bool next_lun = false;  // sent to the LUN after the unit's, where no unit is

    Step to_next_lun() && {
        next_lun = true;
        return std::move(*this);
    }
    Step differs(Column c, Expect e, const char* why) && {
        differ.push_back({c, e, why});
        return std::move(*this);
    }
    Step reads(DataCheck check) && {
        data = std::move(check);
        return std::move(*this);
    }
    // What the data hold where column c differs (after its differs()).
    Step reads_as(Column c, DataCheck check) && {
        for (Differ& d : differ)
            if (d.column == c) d.data = std::move(check);
        return std::move(*this);
    }
};

struct Case {
    std::string name;  // the test's name: letters and digits
    Kind kind;
    bool power_on;  // starts on a freshly opened backend, its unit attention pending;
                    // otherwise the unit has been made ready first
    std::vector<Step> steps;
};

// The table, with the geometry of t's units in its addresses and lengths.
std::vector<Case> cases(const Target& t);
// The names of the rows, the same for every target.
std::vector<std::string> case_names();
// Runs one row on t with gtest assertions; skips when t has no unit of the row's kind.
void run_case(const Target& t, const Case& c);
void run_named(const Target& t, const std::string& name);
// Every row in one test (each traced by its name), those of a kind t lacks left out: for a
// column that cannot afford a process per row.
void run_table(const Target& t);

}  // namespace qvt::conf
