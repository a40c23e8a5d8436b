// The plan file: TOML, every key known, every value checked before anything starts.
#include "station/plan.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "platform/aspi/scsi.h"

namespace station {

const TestRow* PlanTest::row(unsigned type) const {
    if (type == 1) return tape;
    return plat::aspi::random_access(type) ? disk : nullptr;
}

std::string address_text(const Address& a) {
    return std::to_string(a.adapter) + ":" + std::to_string(a.target) + ":" + std::to_string(a.lun);
}

namespace {

namespace fs = std::filesystem;

struct Reader {
    std::string name;
    std::string& error;

    bool fail(const toml::node* n, const std::string& what) {
        error = name;
        if (n && n->source().begin) error += ":" + std::to_string(n->source().begin.line);
        error += ": " + what;
        return false;
    }
    bool integer(const toml::node& n, const char* key, int64_t lo, int64_t hi, int& out) {
        auto v = n.value<int64_t>();
        if (!n.is_integer() || !v || *v < lo || *v > hi)
            return fail(&n, std::string(key) + " must be a whole number from " +
                                std::to_string(lo) + " to " + std::to_string(hi));
        out = int(*v);
        return true;
    }
    bool text(const toml::node& n, const char* key, std::string& out) {
        if (!n.is_string()) return fail(&n, std::string(key) + " must be a string");
        out = *n.value<std::string>();
        if (out.size() > 200) return fail(&n, std::string(key) + " is longer than 200 characters");
        for (unsigned char c : out)
            if (c < 0x20 || c == 0x7F)
                return fail(&n, std::string(key) + " holds a control character");
        return true;
    }
};

// "A:T" or "A:T:L", each a number from 0 to 7 (adapter up to 255).
bool parse_address(const std::string& s, Address& a) {
    int n = 0, lun = 0, used = 0;
    if (std::sscanf(s.c_str(), "%d:%d%n", &a.adapter, &a.target, &used) != 2) return false;
    if (size_t(used) != s.size()) {
        if (std::sscanf(s.c_str() + used, ":%d%n", &lun, &n) != 1 || size_t(used + n) != s.size())
            return false;
    }
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ':') return false;
    a.lun = lun;
    return a.adapter >= 0 && a.adapter <= 255 && a.target >= 0 && a.target <= 7 && lun >= 0 &&
           lun <= 7;
}

// Whether the station can run the row: one ending by itself once its prompts are answered, of
// a Test menu or of the command line only (the self-test); the health snapshots are the
// station's own, before and after the tests.
bool plannable(const TestRow& t) {
    return (t.menu == Menu::DiskTests || t.menu == Menu::TapeTests || t.menu == Menu::None) &&
           (t.traits & UNATTENDED) && t.id != TestId::Health;
}

// A plan's name of a test: a row's stable name, or the record name of the rows of either
// menu, with or without its closing " Test".
bool names(const TestRow& t, const std::string& name) {
    if (name == t.name) return true;
    std::string record = t.record_name();
    if (name == record) return true;
    const std::string test = " Test";
    return record.size() > test.size() && record.ends_with(test) &&
           name == record.substr(0, record.size() - test.size());
}

bool find_rows(const std::string& name, PlanTest& out) {
    for (const TestRow& t : TESTS) {
        if (!plannable(t) || !names(t, name)) continue;
        (t.menu == Menu::TapeTests ? out.tape : out.disk) = &t;
    }
    return out.disk || out.tape;
}

std::string test_names() {
    std::string s;
    for (const TestRow& t : TESTS)
        if (plannable(t)) s += (s.empty() ? "" : ", ") + std::string(t.name);
    return s;
}

bool hex_pattern(const std::string& s) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The bus with each relative sim file counted from base, in every entry of a bus of several
// as in one alone; its entries trimmed and the empty ones left out, as qvtest reads them.
std::string bus_from(const std::string& bus, const fs::path& base) {
    std::string out;
    for (size_t start = 0; start <= bus.size();) {
        size_t end = std::min(bus.find(';', start), bus.size());
        std::string e = bus.substr(start, end - start);
        e.erase(0, e.find_first_not_of(" \t"));
        e.erase(e.find_last_not_of(" \t") + 1);
        if (e.rfind("sim:", 0) == 0 && e.size() > 4 && fs::path(e.substr(4)).is_relative())
            e = "sim:" + (base / e.substr(4)).lexically_normal().string();
        if (!e.empty()) out += (out.empty() ? "" : ";") + e;
        start = end + 1;
    }
    return out;
}

bool read_test(Reader& r, const toml::table& t, PlanTest& out) {
    const toml::node* name = t.get("name");
    if (!name) return r.fail(&t, "a [[test]] needs a name");
    std::string n;
    if (!r.text(*name, "name", n)) return false;
    out.name = n;
    if (!find_rows(n, out))
        return r.fail(name, "unknown test \"" + n + "\" (one of " + test_names() + ")");
    for (auto&& [k, v] : t) {
        std::string key(k.str());
        if (key == "name") continue;
        // A key answers a prompt the test asks.
        if (key == "passes" && out.asks(PromptId::Passes)) {
            if (!r.integer(v, "passes", 1, 32767, out.passes)) return false;
        } else if (key == "pattern" && out.asks(PromptId::Pattern)) {
            if (!r.text(v, "pattern", out.pattern)) return false;
            if (!hex_pattern(out.pattern))
                return r.fail(&v, "pattern must be 1 to 4 hexadecimal digits");
        } else if (key == "amount" && out.asks(PromptId::Amount)) {
            if (!r.integer(v, "amount", 1, 4, out.amount)) return false;
        } else if (key == "kind" && out.asks(PromptId::SelfTestKind)) {
            if (!r.text(v, "kind", out.kind)) return false;
            if (out.kind != "short" && out.kind != "extended")
                return r.fail(&v, "kind must be \"short\" or \"extended\"");
        } else {
            return r.fail(&v, "the test " + n + " takes no key " + key);
        }
    }
    return true;
}

bool whole(Reader& r, const toml::node& n, const std::string& key, int64_t hi, int64_t& out) {
    int v = 0;
    if (!r.integer(n, key.c_str(), 0, hi, v)) return false;
    out = v;
    return true;
}

bool read_rules(Reader& r, const toml::node& node, Rules& out) {
    const toml::table* t = node.as_table();
    if (!t) return r.fail(&node, "rules are given as a [rules] table");
    for (auto&& [k, v] : *t) {
        std::string key(k.str());
        if (key == "max_defect_growth") {
            if (!whole(r, v, key, 1 << 20, out.defect_growth)) return false;
        } else if (key == "no_uncorrected_errors") {
            if (!v.is_boolean()) return r.fail(&v, key + " must be true or false");
            out.no_uncorrected = *v.value<bool>();
        } else if (key == "temperature_below_c") {
            if (!r.integer(v, key.c_str(), 1, 120, out.temperature_below)) return false;
        } else if (key == "max_slow_reads") {
            if (!whole(r, v, key, 1 << 30, out.surface_slow)) return false;
        } else if (key == "min_rate_percent") {
            if (!r.integer(v, key.c_str(), 1, 100, out.rate_percent)) return false;
        } else {
            return r.fail(&v, "unknown rule " + key +
                                  " (one of max_defect_growth, no_uncorrected_errors, "
                                  "temperature_below_c, max_slow_reads, min_rate_percent)");
        }
    }
    return true;
}

}  // namespace

bool parse_plan(const std::string& text, const std::string& name, const std::string& base_dir,
                Plan& out, std::string& error) {
    out = Plan{};
    Reader r{name, error};
    toml::table doc;
    try {
        doc = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        error = name + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
        return false;
    }
    bool has_tests = false;
    for (auto&& [k, v] : doc) {
        std::string key(k.str());
        if (key == "bus") {
            if (!r.text(v, "bus", out.bus)) return false;
        } else if (key == "destructive") {
            if (!v.is_boolean()) return r.fail(&v, "destructive must be true or false");
            out.destructive = *v.value<bool>();
        } else if (key == "passes") {
            if (!r.integer(v, "passes", 1, 1000, out.passes)) return false;
        } else if (key == "adapters") {
            if (!r.integer(v, "adapters", 1, 16, out.adapters)) return false;
        } else if (key == "stop_grace_s") {
            if (!r.integer(v, "stop_grace_s", 1, 60, out.stop_grace_s)) return false;
        } else if (key == "work_dir") {
            if (!r.text(v, "work_dir", out.work_dir)) return false;
            if (out.work_dir.empty()) return r.fail(&v, "work_dir must not be empty");
        } else if (key == "database" || key == "station" || key == "prometheus_textfile") {
            std::string& to = key == "database"  ? out.database
                              : key == "station" ? out.station
                                                 : out.prometheus_textfile;
            if (!r.text(v, key.c_str(), to)) return false;
            if (to.empty()) return r.fail(&v, key + " must not be empty");
        } else if (key == "technician") {
            if (!r.text(v, "technician", out.technician)) return false;
        } else if (key == "drives") {
            if (v.is_string() && *v.value<std::string>() == "all") continue;
            const toml::array* arr = v.as_array();
            if (!arr || arr->empty())
                return r.fail(&v, "drives must be \"all\" or a list of addresses \"A:T[:L]\"");
            out.all_drives = false;
            for (const toml::node& e : *arr) {
                std::string s;
                Address a;
                if (!r.text(e, "drives", s)) return false;
                if (s.rfind("/dev/", 0) == 0) {
                    out.paths.push_back(s);
                    continue;
                }
                if (s.rfind("serial:", 0) == 0 && s.size() > 7) {
                    out.serials.push_back(s.substr(7));
                    continue;
                }
                if (!parse_address(s, a))
                    return r.fail(&e, "drive \"" + s +
                                          "\" is no address A:T[:L] (T and L 0 to 7), /dev path "
                                          "or serial:SERIAL");
                out.addresses.push_back(a);
            }
        } else if (key == "serials") {
            const toml::array* arr = v.as_array();
            if (!arr || arr->empty()) return r.fail(&v, "serials must be a list of strings");
            out.all_drives = false;
            for (const toml::node& e : *arr) {
                std::string s;
                if (!r.text(e, "serials", s)) return false;
                if (s.empty()) return r.fail(&e, "a serial number must not be empty");
                out.serials.push_back(s);
            }
        } else if (key == "luns") {
            const toml::array* arr = v.as_array();
            if (!arr || arr->empty()) return r.fail(&v, "luns must be a list of LUNs 0 to 7");
            out.luns.clear();
            for (const toml::node& e : *arr) {
                int lun;
                if (!r.integer(e, "a LUN", 0, 7, lun)) return false;
                out.luns.push_back(lun);
            }
        } else if (key == "comments") {
            const toml::array* arr = v.as_array();
            if (!arr) return r.fail(&v, "comments must be a list of lines");
            for (const toml::node& e : *arr) {
                std::string s;
                if (!r.text(e, "comments", s)) return false;
                out.comments.push_back(s);
            }
        } else if (key == "rules") {
            if (!read_rules(r, v, out.rules)) return false;
        } else if (key == "test") {
            const toml::array* arr = v.as_array();
            if (!arr || !arr->is_array_of_tables())
                return r.fail(&v, "tests are given as [[test]] tables");
            for (const toml::node& e : *arr) {
                PlanTest t;
                if (!read_test(r, *e.as_table(), t)) return false;
                out.tests.push_back(t);
            }
            has_tests = true;
        } else {
            return r.fail(&v, "unknown key " + key);
        }
    }
    // A bus file counts from the plan's own directory. A bus of no entry would be qvtest's
    // built-in one: refused, as a plan that names none.
    const fs::path base = base_dir.empty() ? fs::current_path() : fs::path(base_dir);
    out.bus = bus_from(out.bus, base);
    if (out.bus.empty()) return r.fail(nullptr, "the plan names no bus (bus = \"QV_SCSI value\")");
    if (!has_tests || out.tests.empty()) return r.fail(nullptr, "the plan names no [[test]]");
    if (!out.addresses.empty() && !out.serials.empty())
        return r.fail(nullptr, "drives and serials cannot both choose the drives");
    if (!out.destructive)
        for (const PlanTest& t : out.tests)
            if (t.writes())
                return r.fail(nullptr,
                              t.name + " writes on the drives: the plan needs destructive = true");
    // Surface Scan's limits are read from its scan: a plan with the rule runs one.
    if (out.rules.surface_slow >= 0 &&
        std::none_of(out.tests.begin(), out.tests.end(),
                     [](const PlanTest& t) { return t.disk && t.disk->id == TestId::SurfaceScan; }))
        return r.fail(nullptr, "the rule max_slow_reads needs a surface-scan [[test]]");
    // The records go where the station is started, as fio's and nwipe's do.
    if (fs::path(out.work_dir).is_relative())
        out.work_dir = (fs::current_path() / out.work_dir).lexically_normal().string();
    out.file = (base / fs::path(name).filename()).lexically_normal().string();
    for (std::string* f : {&out.database, &out.prometheus_textfile})
        if (!f->empty() && f->find("://") == std::string::npos && fs::path(*f).is_relative())
            *f = (fs::current_path() / *f).lexically_normal().string();
    return true;
}

bool plan_writes(const Plan& p, unsigned type) {
    for (const PlanTest* t : tests_for(p, type))
        if (t->row(type)->writes()) return true;
    return false;
}

std::vector<const PlanTest*> tests_for(const Plan& p, unsigned type) {
    std::vector<const PlanTest*> out;
    for (const PlanTest& t : p.tests)
        if (t.row(type)) out.push_back(&t);
    return out;
}

}  // namespace station
