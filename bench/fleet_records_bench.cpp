// The cost of the station's fleet records for 64 drives of four tests each: one run written
// into the database (SQLite in a scratch directory) and one rewrite of the live files
// (status.json and the Prometheus textfile, each flushed to the disk), to set against the run
// they belong to (the live files are rewritten once a second, the database once a run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "station/db.h"
#include "station/live.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    station::Plan plan;
    std::vector<station::Drive> drives;
    station::LiveFiles live;
    Fixture() {
        plan.work_dir =
            (fs::temp_directory_path() / ("qv-fleet-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(plan.work_dir);
        plan.bus = "sim:bus.toml";
        live.run = station::new_run(plan);
        for (int i = 0; i < 64; ++i) {
            station::Drive d;
            d.at = {i / 8, i % 8, 0};
            d.vendor = "SEAGATE", d.product = "ST32550N", d.serial = "SN-" + std::to_string(i);
            d.started = d.done = true;
            d.start_time = d.end_time = station::utc_now();
            for (const char* t : {"Verify", "Sequential Read", "Random Read", "Butterfly Seek"})
                d.results.push_back({t, "passed", "", 0, 0, 3600.0, true, 0, "", 0});
            d.exit_codes = {0, 0, 0, 0};
            drives.push_back(d);
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(plan.work_dir, ec);
    }
};

void BM_RecordRun(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        f.live.run = station::new_run(f.plan);  // a new run each time
        std::string error;
        if (!station::record_run(f.plan, f.live.run, f.drives, error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_RecordRun)->Unit(benchmark::kMillisecond);

void BM_LiveFiles(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) station::live_update(f.live, f.plan, f.drives, 0, true);
}
BENCHMARK(BM_LiveFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
