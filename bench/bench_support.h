// What the benchmarks share: a scratch work directory with a scripted machine on the real
// clock, and per-call latency counters.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace bench {

// Enters a fresh directory for the sim images and starts the machine there; the returned
// path is removed by leave_work_dir.
inline std::filesystem::path enter_work_dir(const char* name) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::ofstream(".script") << "";
    setenv("QV_SCRIPT", ".script", 1);
    setenv("QV_CLOCK", "real", 1);
    unsetenv("QV_SCSI");
    plat::machine_start();
    return dir;
}

inline void leave_work_dir(const std::filesystem::path& dir) {
    plat::machine_stop();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
}

// Runs one call per iteration and reports its median and 99th-percentile latency.
template <class Call>
void latency(benchmark::State& state, Call&& call) {
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        call();
        auto t1 = std::chrono::steady_clock::now();
        if (ns.size() < ns.capacity())
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

}  // namespace bench
