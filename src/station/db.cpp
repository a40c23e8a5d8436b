// The fleet's database on SQLite or PostgreSQL (libpq), one schema and one set of statements
// for both; a run goes in as one transaction.
#include "station/db.h"

#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace station {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Param = std::optional<std::string>;  // nullopt is NULL
using Rows = std::vector<std::vector<std::string>>;

// A connection: one statement at a time, parameters $1, $2, ... given as text.
class Conn {
  public:
    virtual ~Conn() = default;
    virtual bool run(const std::string& sql, const std::vector<Param>& params, Rows* rows,
                     std::string& error) = 0;
    // The statement that opens a write transaction; a lock that makes the tables' creation
    // one station's at a time.
    virtual const char* begin_write() const = 0;
    virtual const char* schema_lock() const = 0;
};

class Sqlite final : public Conn {
  public:
    ~Sqlite() override { sqlite3_close(db_); }
    bool open(const std::string& path, bool create, std::string& error) {
        int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            error = path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
            return false;
        }
        // Other stations of the host may be writing: wait for them rather than fail.
        sqlite3_busy_timeout(db_, 60000);
        return true;
    }
    bool run(const std::string& sql, const std::vector<Param>& params, Rows* rows,
             std::string& error) override {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return fail(st, error);
        for (size_t i = 0; i < params.size(); ++i) {
            int at = sqlite3_bind_parameter_index(st, ("$" + std::to_string(i + 1)).c_str());
            if (at == 0) continue;
            // Text from outside (paths, serials) goes in as valid UTF-8, whatever its bytes.
            const std::string v = params[i] ? valid_utf8(*params[i]) : std::string();
            int rc = params[i]
                         ? sqlite3_bind_text(st, at, v.c_str(), int(v.size()), SQLITE_TRANSIENT)
                         : sqlite3_bind_null(st, at);
            if (rc != SQLITE_OK) return fail(st, error);
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows) continue;
            auto& row = rows->emplace_back();
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "");
            }
        }
        if (rc != SQLITE_DONE) return fail(st, error);
        sqlite3_finalize(st);
        return true;
    }
    const char* begin_write() const override { return "BEGIN IMMEDIATE"; }
    const char* schema_lock() const override { return "SELECT 1"; }  // BEGIN IMMEDIATE is it

  private:
    bool fail(sqlite3_stmt* st, std::string& error) {
        error = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return false;
    }
    sqlite3* db_ = nullptr;
};

class Postgres final : public Conn {
  public:
    ~Postgres() override { PQfinish(c_); }
    bool open(const std::string& address, std::string& error) {
        c_ = PQconnectdb(address.c_str());
        if (!c_ || PQstatus(c_) != CONNECTION_OK) {
            error = c_ ? message(PQerrorMessage(c_)) : "out of memory";
            return false;
        }
        // CREATE TABLE IF NOT EXISTS says NOTICE each time: nothing the user needs.
        PQsetNoticeProcessor(
            c_, [](void*, const char*) {}, nullptr);
        return true;
    }
    bool run(const std::string& sql, const std::vector<Param>& params, Rows* rows,
             std::string& error) override {
        // Text from outside (paths, serials) goes in as valid UTF-8, whatever its bytes: a
        // UTF8 database refuses anything else.
        std::vector<std::string> clean;
        clean.reserve(params.size());
        for (const Param& p : params) clean.push_back(p ? valid_utf8(*p) : std::string());
        std::vector<const char*> values;
        for (size_t i = 0; i < params.size(); ++i)
            values.push_back(params[i] ? clean[i].c_str() : nullptr);
        PGresult* r = PQexecParams(c_, sql.c_str(), int(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0);
        ExecStatusType s = PQresultStatus(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            error = message(PQresultErrorMessage(r));
            PQclear(r);
            return false;
        }
        if (rows)
            for (int i = 0; i < PQntuples(r); ++i) {
                auto& row = rows->emplace_back();
                for (int c = 0; c < PQnfields(r); ++c) row.push_back(PQgetvalue(r, i, c));
            }
        PQclear(r);
        return true;
    }
    const char* begin_write() const override { return "BEGIN"; }
    // Two stations creating the tables at once would collide in the catalogue.
    const char* schema_lock() const override { return "SELECT pg_advisory_xact_lock(51473)"; }

  private:
    static std::string message(const char* m) {
        std::string s = m ? m : "";
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }
    PGconn* c_ = nullptr;
};

// The schema, the same text on both. The health snapshots and the rules' results stay NULL
// and empty until the station takes them.
constexpr const char* SCHEMA[] = {
    "CREATE TABLE IF NOT EXISTS qv_run ("
    " id TEXT PRIMARY KEY, station TEXT NOT NULL, started TEXT NOT NULL, ended TEXT NOT NULL,"
    " qvtest TEXT NOT NULL, format INTEGER NOT NULL, plan TEXT NOT NULL,"
    " passed INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS qv_drive ("
    " run_id TEXT NOT NULL REFERENCES qv_run (id), drive INTEGER NOT NULL,"
    " address TEXT NOT NULL, type INTEGER NOT NULL, vendor TEXT NOT NULL,"
    " product TEXT NOT NULL, revision TEXT NOT NULL, serial TEXT NOT NULL,"
    " blocks BIGINT NOT NULL, block_size INTEGER NOT NULL, path TEXT, wwn TEXT,"
    " started TEXT, ended TEXT, verdict TEXT NOT NULL, refused TEXT, exit_codes TEXT NOT NULL,"
    " health_before TEXT, health_after TEXT, PRIMARY KEY (run_id, drive))",
    "CREATE TABLE IF NOT EXISTS qv_test ("
    " run_id TEXT NOT NULL, drive INTEGER NOT NULL, seq INTEGER NOT NULL, test TEXT NOT NULL,"
    " verdict TEXT NOT NULL, reason TEXT, errors BIGINT NOT NULL, bad_blocks BIGINT NOT NULL,"
    " seconds DOUBLE PRECISION NOT NULL, PRIMARY KEY (run_id, drive, seq),"
    " FOREIGN KEY (run_id, drive) REFERENCES qv_drive (run_id, drive))",
    "CREATE TABLE IF NOT EXISTS qv_rule ("
    " run_id TEXT NOT NULL, drive INTEGER NOT NULL, rule TEXT NOT NULL,"
    " passed INTEGER NOT NULL, figures TEXT, PRIMARY KEY (run_id, drive, rule),"
    " FOREIGN KEY (run_id, drive) REFERENCES qv_drive (run_id, drive))",
    "CREATE INDEX IF NOT EXISTS qv_drive_serial ON qv_drive (serial)",
    "CREATE TABLE IF NOT EXISTS qv_schema (version INTEGER NOT NULL)",
    "INSERT INTO qv_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM qv_schema)",
};
constexpr const char* SCHEMA_VERSION = "1";

std::string mask_error(const std::string& address, std::string error) {
    return mask_address(address) + ": " + error;
}

// Opens the database, its tables made when missing. An SQLite file that is not there is made
// only for writing.
std::unique_ptr<Conn> connect(const std::string& address, bool write, std::string& error) {
    std::unique_ptr<Conn> c;
    if (is_postgresql(address)) {
        auto pg = std::make_unique<Postgres>();
        if (!pg->open(address, error)) return error = mask_error(address, error), nullptr;
        c = std::move(pg);
    } else {
        std::error_code ec;
        if (!write && !fs::exists(address, ec))
            return error = address + ": no database there", nullptr;
        if (write) fs::create_directories(fs::path(address).parent_path(), ec);
        auto lite = std::make_unique<Sqlite>();
        if (!lite->open(address, write, error)) return nullptr;
        c = std::move(lite);
    }
    if (!write) return c;
    // Made once: making them again would wait on every station's open transaction (an index
    // is locked before it is found to be there).
    Rows version;
    std::string probe;
    if (c->run("SELECT version FROM qv_schema", {}, &version, probe) && version.size() == 1 &&
        version[0][0] == SCHEMA_VERSION)
        return c;
    bool ok = c->run(c->begin_write(), {}, nullptr, error) &&
              c->run(c->schema_lock(), {}, nullptr, error);
    for (const char* s : SCHEMA) ok = ok && c->run(s, {}, nullptr, error);
    ok = ok && c->run("COMMIT", {}, nullptr, error);
    if (!ok) {
        std::string ignored;
        c->run("ROLLBACK", {}, nullptr, ignored);
        error = mask_error(address, error);
        return nullptr;
    }
    return c;
}

Param opt(const std::string& s) {
    return s.empty() ? Param{} : Param{s};
}

// The plan as the database keeps it: what it asked, every address masked.
json plan_json(const Plan& p) {
    json tests = json::array();
    for (const PlanTest& t : p.tests)
        tests.push_back({{"name", t.name},
                         {"passes", t.passes},
                         {"pattern", t.pattern},
                         {"amount", t.amount},
                         {"kind", t.kind}});
    json drives = json::array();
    for (const Address& a : p.addresses) drives.push_back(address_text(a));
    for (const std::string& s : p.paths) drives.push_back(s);
    for (const std::string& s : p.serials) drives.push_back("serial:" + s);
    return {{"file", p.file},
            {"bus", mask_address(p.bus)},
            {"drives", p.all_drives ? json("all") : drives},
            {"luns", p.luns},
            {"tests", tests},
            {"rules",
             {{"max_defect_growth", p.rules.defect_growth},
              {"no_uncorrected_errors", p.rules.no_uncorrected},
              {"temperature_below_c", p.rules.temperature_below},
              {"max_slow_reads", p.rules.surface_slow},
              {"min_rate_percent", p.rules.rate_percent}}},
            {"passes", p.passes},
            {"destructive", p.destructive},
            {"technician", p.technician},
            {"comments", p.comments},
            {"work_dir", p.work_dir},
            {"database", mask_address(database_address(p))}};
}

// A health snapshot as the database keeps it, with its verdict: NULL when none was taken.
Param snapshot(const Drive& d, const char* which) {
    const json h = health_record(d);
    if (!h.contains(which)) return {};
    return h[which].dump(-1, ' ', false, json::error_handler_t::replace);
}

bool insert_run(Conn& c, const Plan& p, const RunInfo& run, const std::vector<Drive>& drives,
                std::string& error) {
    bool passed = true;
    for (const Drive& d : drives) passed = passed && drive_verdict(d) == "passed";
    if (!c.run(
            "INSERT INTO qv_run (id, station, started, ended, qvtest, format, plan, passed)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            {run.id, run.station, run.started, utc_now(), std::string(QV_VERSION),
             std::to_string(RECORDS_FORMAT),
             plan_json(p).dump(-1, ' ', false, json::error_handler_t::replace), passed ? "1" : "0"},
            nullptr, error))
        return false;
    for (size_t i = 0; i < drives.size(); ++i) {
        const Drive& d = drives[i];
        const std::string n = std::to_string(i);
        if (!c.run("INSERT INTO qv_drive (run_id, drive, address, type, vendor, product, "
                   "revision, serial, blocks, block_size, path, wwn, started, ended, verdict, "
                   "refused, exit_codes, health_before, health_after) VALUES ($1, $2, $3, $4, "
                   "$5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19)",
                   {run.id, n, d.at.adapter < 0 ? "-" : address_text(d.at), std::to_string(d.type),
                    d.vendor, d.product, d.revision, d.serial, std::to_string(d.blocks),
                    std::to_string(d.block_size), opt(mask_address(d.path)), opt(d.wwn),
                    opt(d.start_time), opt(d.end_time), drive_verdict(d), opt(d.refused),
                    json(d.exit_codes).dump(-1, ' ', false, json::error_handler_t::replace),
                    snapshot(d, "before"), snapshot(d, "after")},
                   nullptr, error))
            return false;
        // A rule the drive could not be judged by (no such figure, no snapshot) has its
        // place in summary.json; the table keeps the rules that were decided.
        for (const RuleResult& r : d.rules) {
            if (r.verdict != "passed" && r.verdict != "failed") continue;
            if (!c.run("INSERT INTO qv_rule (run_id, drive, rule, passed, figures) VALUES ($1, "
                       "$2, $3, $4, $5)",
                       {run.id, n, r.rule, r.verdict == "passed" ? "1" : "0",
                        r.figures.dump(-1, ' ', false, json::error_handler_t::replace)},
                       nullptr, error))
                return false;
        }
        for (size_t t = 0; t < d.results.size(); ++t) {
            const TestResult& r = d.results[t];
            char secs[32];
            std::snprintf(secs, sizeof secs, "%.3f", r.seconds);
            if (!c.run(
                    "INSERT INTO qv_test (run_id, drive, seq, test, verdict, reason, errors, "
                    "bad_blocks, seconds) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                    {run.id, n, std::to_string(t), r.test,
                     r.ended ? r.verdict : std::string("interrupted"), opt(r.ended ? r.reason : ""),
                     std::to_string(r.errors), std::to_string(r.bad_blocks), std::string(secs)},
                    nullptr, error))
                return false;
        }
    }
    return true;
}

// For the tests of a station killed while it writes, and of two writing at once: with
// QV_STATION_DB_HOLD set the station stops itself here, its transaction open, for its parent
// to kill or continue.
void hold_before_commit() {
    const char* f = std::getenv("QV_STATION_DB_HOLD");
    if (f && *f) ::raise(SIGSTOP);
}

}  // namespace

RunInfo new_run(const Plan& p) {
    RunInfo r;
    unsigned char b[16] = {};
    if (::getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
        // No entropy yet (early boot): the time and the process make it unique enough.
        uint64_t t = now_ms() ^ (uint64_t(::getpid()) << 40);
        std::memcpy(b, &t, sizeof t);
    }
    for (unsigned char c : b) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        r.id += h;
    }
    r.station = p.station;
    if (r.station.empty()) {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        r.station = host;
    }
    r.started = utc_now();
    return r;
}

std::string database_address(const Plan& p) {
    return p.database.empty() ? p.work_dir + "/station.db" : p.database;
}

bool is_postgresql(const std::string& a) {
    return a.rfind("postgresql://", 0) == 0 || a.rfind("postgres://", 0) == 0;
}

std::string mask_address(const std::string& a) {
    std::string s = a;
    // scheme://user:password@host (libiscsi writes user%password@)
    size_t scheme = s.find("://");
    if (scheme != std::string::npos) {
        size_t from = scheme + 3, at = s.find('@', from), end = s.find_first_of("/?", from);
        if (at != std::string::npos && (end == std::string::npos || at < end)) {
            size_t colon = s.find_first_of(":%", from);
            if (colon != std::string::npos && colon < at)
                s = s.substr(0, colon + 1) + "***" + s.substr(at);
        }
    }
    // ...?password=secret&...
    for (size_t at = 0; (at = s.find("password=", at)) != std::string::npos;) {
        at += 9;
        size_t end = s.find_first_of("& ", at);
        s = s.substr(0, at) + "***" + (end == std::string::npos ? "" : s.substr(end));
    }
    return s;
}

bool record_run(const Plan& p, const RunInfo& run, const std::vector<Drive>& drives,
                std::string& error) {
    const std::string address = database_address(p);
    std::unique_ptr<Conn> c = connect(address, true, error);
    if (!c) return false;
    Rows there;
    bool ok = c->run(c->begin_write(), {}, nullptr, error) &&
              c->run("SELECT id FROM qv_run WHERE id = $1", {run.id}, &there, error);
    if (ok && !there.empty()) return c->run("ROLLBACK", {}, nullptr, error);
    ok = ok && insert_run(*c, p, run, drives, error);
    if (ok) hold_before_commit();
    ok = ok && c->run("COMMIT", {}, nullptr, error);
    if (!ok) {
        std::string ignored;
        c->run("ROLLBACK", {}, nullptr, ignored);
        error = mask_error(address, error);
    }
    return ok;
}

bool drive_history(const std::string& address, const std::string& serial,
                   std::vector<HistoryRow>& out, std::string& error) {
    std::unique_ptr<Conn> c = connect(address, false, error);
    if (!c) return false;
    Rows rows;
    if (!c->run("SELECT r.started, r.station, r.id, d.address, d.vendor, d.product, d.verdict,"
                " d.drive, t.test, t.verdict, t.errors, t.bad_blocks"
                " FROM qv_drive d JOIN qv_run r ON r.id = d.run_id"
                " LEFT JOIN qv_test t ON t.run_id = d.run_id AND t.drive = d.drive"
                " WHERE d.serial = $1 ORDER BY r.started DESC, r.id DESC, d.drive, t.seq",
                {serial}, &rows, error))
        return error = mask_error(address, error), false;
    out.clear();
    std::string last;
    for (const auto& r : rows) {
        const std::string key = r[2] + "/" + r[7];
        if (key != last) {
            HistoryRow h;
            h.started = r[0], h.station = r[1], h.run_id = r[2], h.address = r[3];
            h.model = r[4] + (r[4].empty() || r[5].empty() ? "" : " ") + r[5];
            h.verdict = r[6];
            out.push_back(h);
            last = key;
        }
        if (r[8].empty()) continue;  // a drive that ran no test
        HistoryRow& h = out.back();
        h.tests += (h.tests.empty() ? "" : ", ") + r[8] + " " + r[9];
        h.errors += std::atoll(r[10].c_str());
        h.bad_blocks += std::atoll(r[11].c_str());
    }
    return true;
}

std::string history_text(const std::string& address, const std::string& serial,
                         const std::vector<HistoryRow>& rows) {
    std::string t = "Runs of the drive " + serial + " in " + mask_address(address) + ": " +
                    std::to_string(rows.size()) + ", newest first\n";
    if (rows.empty()) return t;
    char line[512];
    std::snprintf(line, sizeof line, "%-24s %-16s %-8s %-8s %-24s %-12s %6s %10s  %s\n", "Started",
                  "Station", "Run", "Drive", "Model", "Verdict", "Errors", "Bad blocks", "Tests");
    t += line;
    for (const HistoryRow& h : rows) {
        std::snprintf(line, sizeof line, "%-24s %-16.16s %-8.8s %-8s %-24.24s %-12s %6lld %10lld  ",
                      h.started.c_str(), h.station.c_str(), h.run_id.c_str(), h.address.c_str(),
                      h.model.c_str(), h.verdict.c_str(), static_cast<long long>(h.errors),
                      static_cast<long long>(h.bad_blocks));
        t += line + h.tests + "\n";
    }
    return t;
}

int history_command(int argc, char** argv) {
    auto usage = [] {
        std::fprintf(stderr,
                     "qvtest-station: usage: qvtest-station --history SERIAL [--db ADDRESS | "
                     "PLAN.toml]\n");
        return 2;
    };
    if (argc < 3 || argc > 5 || !*argv[2]) return usage();
    const std::string serial = argv[2];
    // Without either, the default work directory's database where the station is started.
    std::string address = (fs::current_path() / "station-run/station.db").string();
    if (argc == 5 && std::strcmp(argv[3], "--db") == 0) {
        address = argv[4];
    } else if (argc == 4) {
        std::ifstream f(argv[3]);
        std::stringstream text;
        text << f.rdbuf();
        Plan p;
        std::string error;
        if (!f || !parse_plan(text.str(), argv[3], fs::absolute(argv[3]).parent_path().string(), p,
                              error)) {
            std::fprintf(stderr, "qvtest-station: %s\n",
                         error.empty() ? (std::string(argv[3]) + ": cannot be read").c_str()
                                       : error.c_str());
            return 2;
        }
        address = database_address(p);
    } else if (argc != 3) {
        return usage();
    }
    std::vector<HistoryRow> rows;
    std::string error;
    if (!drive_history(address, serial, rows, error)) {
        std::fprintf(stderr, "qvtest-station: %s\n", error.c_str());
        return 2;
    }
    std::fputs(history_text(address, serial, rows).c_str(), stdout);
    if (std::fflush(stdout) != 0) return 2;
    return rows.empty() ? 1 : 0;
}

}  // namespace station
