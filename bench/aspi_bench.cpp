// What the SCSI manager itself costs: a TEST UNIT READY round trip through the entry point
// and the wait (median of single requests), and a 64 KB READ(10) through the manager against
// the same read made on the sim device model directly. Real clock, default sim bus, in a
// scratch directory whose disk image holds the blocks read.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_support.h"
#include "platform/aspi/manager.h"
#include "platform/aspi/scsi.h"
#include "platform/aspi/sim/bus.h"
#include "platform/aspi/srb.h"
#include "platform/machine.h"

namespace {

namespace srb = plat::aspi::srb;
using plat::aspi::Dir;

constexpr int DISK = 0;
constexpr uint32_t BYTES = 65536;  // 128 blocks of 512 bytes
constexpr uint32_t SPAN = 16;      // reads cycle over 16 such regions (1 MB)

struct Bus {
    uint32_t entry = 0;
    alignas(8) uint8_t srb[204] = {};
    std::vector<uint8_t> buf = std::vector<uint8_t>(BYTES);
};
Bus bus;

// One request through the entry point, waited for as scsi_exec waits.
uint8_t exec(const uint8_t* cdb, uint8_t len, Dir dir, uint32_t data_len) {
    uint8_t* s = bus.srb;
    s[srb::COMMAND] = srb::SC_EXEC_SCSI_CMD;
    s[srb::TARGET] = DISK;
    s[srb::FLAGS] = dir == Dir::In ? srb::SRB_DIR_IN : dir == Dir::Out ? srb::SRB_DIR_OUT : 0;
    plat::aspi::put_le32(s + srb::DATA_LEN, data_len);
    plat::aspi::put_le32(s + srb::DATA_PTR, plat::far_ptr(bus.buf.data(), bus.buf.size()));
    s[srb::SENSE_LEN] = 128;
    s[srb::CDB_LEN] = len;
    std::memcpy(s + srb::CDB, cdb, len);
    plat::aspi::call_entry(bus.entry, plat::far_ptr(s, sizeof bus.srb));
    plat::aspi::wait_status(&s[srb::STATUS], 1'000'000'000);
    return s[srb::TARGET_STATUS];
}

void read10(uint8_t* cdb, uint32_t i) {
    uint32_t lba = (i % SPAN) * (BYTES / 512);
    std::memset(cdb, 0, 10);
    cdb[0] = plat::aspi::OP_READ10;
    plat::aspi::put_be(cdb + 2, lba, 4);
    plat::aspi::put_be(cdb + 7, BYTES / 512, 2);
}

void BM_ManagerRead64K(benchmark::State& state) {
    uint32_t i = 0;
    uint8_t cdb[10];
    for (auto _ : state) {
        read10(cdb, i++);
        if (exec(cdb, 10, Dir::In, BYTES) != 0) state.SkipWithError("READ(10) failed");
        benchmark::DoNotOptimize(bus.buf[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BYTES);
}

void BM_DeviceModelRead64K(benchmark::State& state) {
    auto* a = static_cast<plat::aspi::sim::SimAdapter*>(plat::aspi::adapter_backend(0));
    plat::aspi::sim::Device& d = *a->device(DISK);
    uint32_t i = 0;
    for (auto _ : state) {
        plat::aspi::Request r;
        read10(r.cdb, i++);
        r.cdb_len = 10;
        r.data = bus.buf.data();
        r.data_len = BYTES;
        r.dir = Dir::In;
        d.execute(r);
        if (r.target_status != 0) state.SkipWithError("READ(10) failed");
        benchmark::DoNotOptimize(bus.buf[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BYTES);
}

void BM_ManagerTestUnitReady(benchmark::State& state) {
    const uint8_t tur[6] = {};
    bench::latency(state, [&] {
        if (exec(tur, 6, Dir::None, 0) != 0) state.SkipWithError("TEST UNIT READY failed");
    });
}

BENCHMARK(BM_ManagerRead64K)->MinTime(1.0);
BENCHMARK(BM_DeviceModelRead64K)->MinTime(1.0);
BENCHMARK(BM_ManagerTestUnitReady)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    const auto dir = bench::enter_work_dir("qv-aspi-bench");
    if (!plat::aspi::open_manager_with("sim", bus.entry)) return 1;

    // The power-on unit attention, then the blocks the reads find (a real file, not a hole).
    const uint8_t tur[6] = {};
    exec(tur, 6, Dir::None, 0);
    std::fill(bus.buf.begin(), bus.buf.end(), 0x5A);
    for (uint32_t i = 0; i < SPAN; ++i) {
        uint8_t cdb[10];
        read10(cdb, i);
        cdb[0] = plat::aspi::OP_WRITE10;
        if (exec(cdb, 10, Dir::Out, BYTES) != 0) return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    plat::aspi::close_manager();
    bench::leave_work_dir(dir);
    return 0;
}
