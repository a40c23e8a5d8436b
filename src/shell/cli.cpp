// The command line's listing of the drives, its names for a drive, and one test run without
// the menus: its answers go into the preset table, so the test runs its own code, prompts and
// all, as it does from its menu; the verdict and the exit code come from its outcome.
#include "shell/cli.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "outcome/exit_code.h"
#include "outcome/outcome.h"
#include "platform/aspi/manager.h"
#include "platform/machine.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"
#include "scsiui/scan.h"
#include "shell/pulldowns.h"
#include "shell/startup.h"
#include "ui/menu.h"
#include "ui/preset.h"
#include "ui/report.h"
#include "ui/ui_state.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint8_t EVPD = 0x01, SERIAL_PAGE = 0x80, ID_PAGE = 0x83;
constexpr int LISTING_FORMAT = 1;

// lsscsi's names of the peripheral device types.
constexpr const char* TYPE_NAMES[] = {"disk",   "tape",    "printer", "process", "worm",
                                      "cd/dvd", "scanner", "optical", "mediumx", "comms"};
const char* type_name(unsigned type) {
    if (type < sizeof TYPE_NAMES / sizeof TYPE_NAMES[0]) return TYPE_NAMES[type];
    if (type == 0x0C) return "storage";
    if (type == 0x0D) return "enclosu";
    if (type == 0x0E) return "rbc";
    return "other";
}

// Printable ASCII of a fixed field, blanks at either end dropped.
std::string field(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && p[i]; ++i) s += p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '?';
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A VPD page of the drive into xfer_buf: its bytes, or empty when the drive has none.
std::vector<uint8_t> vpd_page(int t, uint8_t page) {
    const uint8_t len = xfer_answer_len(0xFF);
    clear_inquiry_answer();
    Result r = run_command(
        t,
        xfer_command(cdb::cdb6(cdb::OP_INQUIRY, EVPD, uint32_t(page) << 16 | len), Dir::In, len));
    const uint8_t* a = xfer_area().data();
    if (!r.good() || a[1] != page) return {};
    size_t n = std::min<size_t>(size_t(a[2]) << 8 | a[3], size_t(len) - 4);
    return std::vector<uint8_t>(a + 4, a + 4 + n);
}

// The logical unit's NAA (else EUI-64) designator of the identification page, as lsscsi
// --wwn writes it.
std::string wwn_of(const std::vector<uint8_t>& page) {
    std::string eui;
    for (size_t at = 0; at + 4 <= page.size();) {
        const uint8_t type = page[at + 1] & 0x0F, assoc = (page[at + 1] >> 4) & 0x03;
        const size_t n = page[at + 3];
        if (at + 4 + n > page.size()) break;
        if (assoc == 0 && (type == 3 || type == 2)) {
            std::string hex = "0x";
            char b[3];
            for (size_t i = 0; i < n; ++i) {
                std::snprintf(b, sizeof b, "%02x", page[at + 4 + i]);
                hex += b;
            }
            if (type == 3) return hex;
            if (eui.empty()) eui = hex;
        }
        at += 4 + n;
    }
    return eui;
}

void describe(ListedDrive& d) {
    const int t = d.target;
    inquiry_device(t);
    d.vendor = field(reinterpret_cast<const uint8_t*>(g.device.inq_vendor), 8);
    d.product = field(reinterpret_cast<const uint8_t*>(g.device.inq_product), 16);
    // inquiry_device left the whole answer in xfer_buf: the revision is bytes 32-35.
    if (xfer_area().size() > 36) d.revision = field(xfer_area().data() + 32, 4);
    std::vector<uint8_t> serial = vpd_page(t, SERIAL_PAGE);
    d.serial = field(serial.data(), serial.size());
    d.wwn = wwn_of(vpd_page(t, ID_PAGE));
    if (!cdb::random_access(d.type) && d.type != cdb::TYPE_TAPE) return;
    test_unit_ready(t);  // the first may only collect a unit attention
    d.ready = test_unit_ready(t) == 0;
    if (d.ready && cdb::random_access(d.type) && read_capacity(t) == 0 && g.device.block_size > 0) {
        d.blocks = g.device.last_lba + 1;
        d.block_size = g.device.block_size;
    }
}

std::string address_text(int a, int t, int l) {
    return std::to_string(a) + ":" + std::to_string(t) + ":" + std::to_string(l);
}

std::string canonical(const std::string& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? std::string() : c.string();
}

// The tape node a spec names, as its rewinding name (/dev/nst0 is /dev/st0's).
std::string rewinding(const std::string& p) {
    if (p.rfind("/dev/nst", 0) == 0) return "/dev/" + p.substr(6);
    return p;
}

bool names_drive(const std::string& spec, const ListedDrive& d) {
    if (spec.rfind("serial:", 0) == 0) return !d.serial.empty() && d.serial == spec.substr(7);
    if (spec.rfind("iscsi://", 0) == 0) return !d.path.empty() && d.path == spec;
    const std::string s = rewinding(spec);
    for (const std::string* n : {&d.path, &d.node, &d.by_id})
        if (!n->empty() && *n == s) return true;
    const std::string c = canonical(s);
    if (c.empty()) return false;
    for (const std::string* n : {&d.path, &d.node})
        if (!n->empty() && canonical(*n) == c) return true;
    return false;
}

TestRequest running;  // the command line's test, for its end
bool ended = false;
int end_code = EXIT_NOT_RUN;

// The verdict line: the test, the drive, the verdict and why.
std::string verdict_line(const Outcome& o) {
    std::string s = std::string("qvtest: ") + running.row->name + " on " + running.device + " (" +
                    address_text(g.device.cur_adapter, g.device.cur_target, g.device.cur_lun) +
                    "): " + verdict_text(o.verdict);
    if (o.verdict == TestVerdict::Failed)
        s += " (" + std::to_string(o.errors) + " errors, " + std::to_string(o.bad_blocks.size()) +
             " bad blocks)";
    if (!o.reason.empty()) s += ": " + o.reason;
    return s + "\n";
}

// At the run's end, from whichever thread ends it (the watchdog's on a hang).
void on_end(const Outcome& o, const std::string& test_end) {
    ended = true;
    end_code = exit_code_of(o.verdict);
    std::string text = running.json ? test_end + "\n" : verdict_line(o);
    plat::late_output(text.c_str(), false);
}

// The windows any run raises, answered as an unattended run answers them: an error window
// goes back to the test, a bad block stays off the flaw list, the ends of passes go on.
constexpr struct {
    PromptId prompt;
    const char* answer;
} STANDING[] = {
    {PromptId::ErrorWindow, "Enter"}, {PromptId::MessageBox, "Enter"},
    {PromptId::FlawList, "n"},        {PromptId::CompareError, "Space"},
    {PromptId::TestEnd, "Space"},     {PromptId::TapePassEnd, ""},
    {PromptId::TapeQcEnd, "Space"},   {PromptId::More, ""},
    {PromptId::ScanCurve, "Space"},   {PromptId::BlockSizeNotice, "Space"},
};

// The answer a row's own prompt takes when no option gives one: a range, passes or pattern
// the test's default, a confirmation yes (the command line is the confirmation). False: the
// prompt needs an option.
bool default_answer(PromptId p, std::string& out) {
    const PromptRow& row = prompt_row(p);
    switch (row.answer) {
        case AnswerKind::Block:
        case AnswerKind::Passes:
        case AnswerKind::HexPattern:
            if (p == PromptId::CdbByte) return false;
            out = "";
            return true;
        case AnswerKind::YesNo:
            out = "y";
            return true;
        default:
            return false;
    }
}

}  // namespace

bool list_drives(bool details, std::vector<ListedDrive>& out) {
    out.clear();
    if (aspi_bind() != 0) return false;
    const int16_t was_adapter = g.device.cur_adapter;
    const int8_t was_lun = g.device.cur_lun;
    int adapters = 1;
    for (int a = 0; a < adapters; ++a) {
        g.device.cur_adapter = int16_t(a);
        g.device.cur_lun = 0;
        int16_t count = 0, host_id = 0;
        char manager_id[17] = {}, adapter_id[17] = {};
        aspi_scan_begin();
        adapter_inquiry(&count, &host_id, manager_id, adapter_id);
        if (a == 0) adapters = count > 0 ? count : 1;
        host_id &= 0x0F;
        plat::aspi::Backend* b = plat::aspi::adapter_backend(a);
        for (int t = 0; t < 8; ++t) {
            if (t == host_id) continue;
            for (int lun = 0; lun < 8; ++lun) {
                g.device.cur_lun = int8_t(lun);
                g.device.cur_target = int16_t(t);
                if (get_device_type(t, g.device.dev_type) != 1) {
                    if (lun == 0) break;  // nothing at the target
                    continue;
                }
                if (g.device.dev_type == cdb::TYPE_NO_LUN) continue;
                ListedDrive d;
                d.adapter = a;
                d.target = t;
                d.lun = lun;
                d.type = g.device.dev_type;
                if (b) {
                    plat::aspi::DeviceNames n = b->names(uint8_t(t), uint8_t(lun));
                    d.path = n.path;
                    d.kernel = n.kernel;
                    d.node = n.node;
                    d.by_id = n.by_id;
                    d.protection = b->protection(uint8_t(t), uint8_t(lun));
                }
                if (details) describe(d);
                out.push_back(d);
            }
        }
        char notice[81];
        aspi_scan_end(notice, sizeof notice);
    }
    g.device.cur_adapter = was_adapter;
    g.device.cur_lun = was_lun;
    g.device.cur_target = -1;
    g.device.dev_type = 0;
    return true;
}

std::string listing_text(const std::vector<ListedDrive>& drives) {
    std::string s;
    char line[512];
    for (const ListedDrive& d : drives) {
        std::string kernel = d.kernel.empty() ? "-" : "[" + d.kernel + "]";
        std::string size = "-";
        if (d.blocks) {
            char b[32];
            double bytes = double(d.blocks) * d.block_size;
            std::snprintf(b, sizeof b, "%.2fGB", bytes / 1e9);
            size = b;
        }
        std::snprintf(line, sizeof line, "%-8s %-12s %-7s %-8s %-16s %-4s  %-9s %-9s %s\n",
                      address_text(d.adapter, d.target, d.lun).c_str(), kernel.c_str(),
                      type_name(d.type), d.vendor.c_str(), d.product.c_str(), d.revision.c_str(),
                      d.node.empty() ? "-" : d.node.c_str(), size.c_str(),
                      d.path.empty() ? "-" : d.path.c_str());
        s += line;
    }
    return s;
}

std::string listing_json(const std::vector<ListedDrive>& drives) {
    json list = json::array();
    for (const ListedDrive& d : drives) {
        json j{{"address", address_text(d.adapter, d.target, d.lun)},
               {"adapter", d.adapter},
               {"target", d.target},
               {"lun", d.lun},
               {"type", d.type},
               {"type_name", type_name(d.type)},
               {"vendor", d.vendor},
               {"product", d.product},
               {"revision", d.revision},
               {"ready", d.ready}};
        for (auto [key, value] : {std::pair{"serial", &d.serial},
                                  {"wwn", &d.wwn},
                                  {"path", &d.path},
                                  {"kernel", &d.kernel},
                                  {"node", &d.node},
                                  {"by_id", &d.by_id},
                                  {"protected", &d.protection}})
            if (!value->empty()) j[key] = *value;
        if (d.blocks) j["blocks"] = d.blocks, j["block_size"] = d.block_size;
        list.push_back(j);
    }
    json doc{{"format", LISTING_FORMAT}, {"qvtest", QV_VERSION}, {"drives", list}};
    return doc.dump(2) + "\n";
}

bool resolve_device(const std::string& spec, int& adapter, int& target, int& lun,
                    std::string& error) {
    int a, t, l;
    char tail;
    if (std::sscanf(spec.c_str(), "%d:%d:%d%c", &a, &t, &l, &tail) == 3) {
        if (a < 0 || a > 255 || t < 0 || t > 7 || l < 0 || l > 7) {
            error = spec + ": an address is adapter:target:LUN, target and LUN 0 to 7";
            return false;
        }
        adapter = a, target = t, lun = l;
        return true;
    }
    std::vector<ListedDrive> drives;
    if (!list_drives(spec.rfind("serial:", 0) == 0, drives)) {
        error = "no SCSI manager (see QV_SCSI)";
        return false;
    }
    for (const ListedDrive& d : drives)
        if (names_drive(spec, d)) {
            adapter = d.adapter, target = d.target, lun = d.lun;
            return true;
        }
    error = spec + ": no drive of the configured adapters has this name (qvtest --list)";
    return false;
}

bool select_address(int adapter, int target, int lun) {
    g.ui.option_flags &= uint16_t(~(1u << OPTION_LOCK_TARGET0));
    g.device.cur_adapter = int16_t(adapter);
    g.device.cur_lun = int8_t(lun);
    // What the Device menu's scan asks of the drive before it is chosen: its type, then TEST
    // UNIT READY twice (the first may only collect a unit attention) and a disk's capacity.
    if (get_device_type(target, g.device.dev_type) == 1 && g.device.dev_type != cdb::TYPE_NO_LUN) {
        test_unit_ready(target);
        if (test_unit_ready(target) == 0 && cdb::random_access(g.device.dev_type))
            read_capacity(target);
    }
    g.device.cur_target = int16_t(target);
    settle_selection();
    // A target that answers for a LUN it has not: no drive there.
    if (g.device.dev_type == cdb::TYPE_NO_LUN) g.device.cur_target = -1;
    return g.device.cur_target >= 0;
}

bool preset_test_answers(const TestRequest& r, std::string& error) {
    const TestRow& row = *r.row;
    std::string why;
    for (const auto& [prompt, answer] : r.answers) {
        const PromptRow* p = prompt_named(prompt.c_str());
        if (!p) return error = "no prompt is named " + prompt, false;
        if (!p->standing && !row.asks(p->id))
            return error = std::string(row.name) + " asks no " + prompt, false;
        if (!preset_answer(std::string(row.name) + "." + prompt, answer, why))
            return error = why, false;
    }
    for (PromptId p : row.prompts) {
        if (p == PromptId::None) continue;
        bool given = false;
        for (const auto& a : r.answers) given |= a.first == prompt_row(p).name;
        std::string answer;
        if (given || !default_answer(p, answer)) continue;
        if (!preset_answer(std::string(row.name) + "." + prompt_row(p).name, answer, why))
            return error = why, false;
    }
    for (const auto& s : STANDING)
        if (!preset_answer(prompt_row(s.prompt).name, s.answer, why)) return error = why, false;
    return true;
}

int run_command_line_test(const TestRequest& r) {
    running = r;
    set_command_line_run(true);
    report_on_end(on_end);
    int a = 0, t = 0, l = 0;
    std::string error;
    if (aspi_bind() != 0) {
        std::fprintf(stderr, "qvtest: no SCSI manager (see QV_SCSI)\n");
        return EXIT_NO_DEVICE;
    }
    if (!resolve_device(r.device, a, t, l, error)) {
        std::fprintf(stderr, "qvtest: %s\n", error.c_str());
        return EXIT_NO_DEVICE;
    }
    if (!select_address(a, t, l)) {
        std::fprintf(stderr, "qvtest: %s: nothing answers at %s\n", r.device.c_str(),
                     address_text(a, t, l).c_str());
        return EXIT_NO_DEVICE;
    }
    if (report_enabled()) {
        // The events name the drive as the listing does: what the scan would have learnt.
        ListedDrive d;
        d.adapter = a, d.target = t, d.lun = l, d.type = g.device.dev_type;
        describe(d);
        report_identity(
            a, t, l,
            {d.vendor, d.product, d.revision, d.serial, d.wwn, d.type, d.blocks, d.block_size});
    }
    const bool tape = g.device.dev_type == cdb::TYPE_TAPE;
    if ((tape && r.row->menu == Menu::DiskTests) || (!tape && r.row->menu == Menu::TapeTests)) {
        std::fprintf(stderr, "qvtest: %s is a test of a %s; %s is a %s\n", r.row->name,
                     tape ? "disk" : "tape", r.device.c_str(), tape ? "tape" : "disk");
        return EXIT_USAGE;
    }
    // A drive in use on this machine takes no writes: the test is not run, the drive not
    // blamed.
    if (r.row->writes())
        if (plat::aspi::Backend* b = plat::aspi::adapter_backend(a))
            if (std::string why = b->protection(uint8_t(t), uint8_t(l)); !why.empty()) {
                Outcome o;
                o.reason = "in use: " + why;
                report_test_start(r.row->id);
                report_test_end(o);
                return ended ? end_code : EXIT_NOT_RUN;
            }
    if (r.destructive) g.ui.option_flags |= uint16_t(1u << OPTION_DESTRUCTIVE);
    draw_menu_items(MENU_MAIN);
    Outcome o = run_test_row(r.row->id);
    if (!ended) on_end(o, "{}");
    return end_code;
}

void end_unanswered() {
    PromptId p = prompt_waited();
    char text[200];
    // The option of its own a prompt has, else the general one.
    static constexpr struct {
        PromptId prompt;
        const char* option;
    } OWN[] = {
        {PromptId::Passes, "--passes N"},   {PromptId::BeginBlock, "--first LBA"},
        {PromptId::EndBlock, "--last LBA"}, {PromptId::Pattern, "--pattern HEX"},
        {PromptId::Amount, "--amount 1-4"}, {PromptId::SelfTestKind, "--self-test short|extended"}};
    std::string option = std::string("--answer ") + prompt_row(p).name + "=ANSWER";
    for (const auto& o : OWN)
        if (o.prompt == p) option = o.option;
    if (p != PromptId::None)
        std::snprintf(text, sizeof text,
                      "qvtest: the test waited at \"%s\" and no option answers it (%s)\n",
                      prompt_row(p).wording, option.c_str());
    else
        std::snprintf(text, sizeof text,
                      "qvtest: the test waited for a key that no option gives (run it on a "
                      "terminal)\n");
    plat::late_output(text, true);
    int code = EXIT_UNANSWERED;
    if (g.run.open) {
        g.run.aborted = true;
        Outcome o = current_outcome();
        if (o.verdict == TestVerdict::Interrupted)
            o.reason = std::string("no answer for ") +
                       (p != PromptId::None ? prompt_row(p).name : "a key");
        report_test_end(o);
        if (o.verdict == TestVerdict::Failed) code = EXIT_FAILED;
    }
    plat::exit_program(code);
}
