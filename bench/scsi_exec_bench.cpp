// What the road to a device costs: a 64 KB READ(10) through scsi_exec on the sim disk
// against the same read made on the sim device model itself, and the round trip of a TEST
// UNIT READY through scsi_exec (median of single requests). Real clock, default sim bus, in
// a scratch directory whose disk image holds the blocks read.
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
#include "platform/aspi/sim/bus.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "scsi/aspi.h"
#include "scsi/cdb.h"
#include "scsi/device.h"
#include "scsi/helpers.h"
#include "scsi/request.h"

namespace {

constexpr int DISK = 0;
constexpr uint16_t BLOCKS = 128;  // 64 KB of 512-byte blocks
constexpr uint32_t SPAN = 16;     // reads cycle over 16 such regions (1 MB)

plat::aspi::sim::Device& disk_model() {
    auto* a = static_cast<plat::aspi::sim::SimAdapter*>(plat::aspi::adapter_backend(0));
    return *a->device(DISK);
}

void BM_ScsiExecRead64K(benchmark::State& state) {
    uint32_t i = 0;
    for (auto _ : state) {
        read_blocks(DISK, (i++ % SPAN) * BLOCKS, BLOCKS);
        if (g.request.last_status != 0) state.SkipWithError("READ(10) failed");
        benchmark::DoNotOptimize(g.request.xfer_buf.data()[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BLOCKS * 512);
}

void BM_DeviceModelRead64K(benchmark::State& state) {
    plat::aspi::sim::Device& d = disk_model();
    uint32_t i = 0;
    for (auto _ : state) {
        plat::aspi::Request r;
        cdb::Cdb c = cdb::cdb10(cdb::OP_READ10, (i++ % SPAN) * BLOCKS, BLOCKS);
        std::memcpy(r.cdb, c.data(), c.len);
        r.cdb_len = c.len;
        r.data = g.request.xfer_buf.data();
        r.data_len = BLOCKS * 512;
        r.dir = plat::aspi::Dir::In;
        d.execute(r);
        if (r.target_status != 0) state.SkipWithError("READ(10) failed");
        benchmark::DoNotOptimize(g.request.xfer_buf.data()[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BLOCKS * 512);
}

void BM_ScsiExecTestUnitReady(benchmark::State& state) {
    const cdb::Cdb tur = cdb::cdb6(cdb::OP_TEST_UNIT_READY, 0, 0);
    bench::latency(state, [&] {
        scsi_exec(g.request.io_srb, DISK, tur.data(), tur.len, xfer_area(), 0, 0,
                  &g.request.last_status);
    });
}

BENCHMARK(BM_ScsiExecRead64K)->MinTime(1.0);
BENCHMARK(BM_DeviceModelRead64K)->MinTime(1.0);
BENCHMARK(BM_ScsiExecTestUnitReady)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    const auto dir = bench::enter_work_dir("qv-bench");
    if (!g.request.xfer_buf.allocate(65536)) return 1;
    g.request.xfer_buf_size = 65536;
    g.device.block_size = 512;

    // Power-on unit attention, then the blocks the reads will find (a real file, not a hole).
    test_unit_ready(DISK);
    std::memset(g.request.xfer_buf.data(), 0x5A, 65536);
    for (uint32_t i = 0; i < SPAN; ++i) write_blocks(DISK, i * BLOCKS, BLOCKS);
    if (test_unit_ready(DISK) != 0) return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    plat::aspi::close_manager();
    bench::leave_work_dir(dir);
    return 0;
}
