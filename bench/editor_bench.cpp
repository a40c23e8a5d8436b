// What paging through the buffer editor costs: all 256 pages of a full 64 KB buffer drawn one
// after the other, as 255 PgDn from page 0 draw them (screen memory only, the terminal
// copies out changed cells on its own).
#include <benchmark/benchmark.h>

#include "buffer/editor.h"
#include "platform/machine.h"
#include "scsi/request.h"

namespace {

void setup() {
    reset_program_state();
    plat::machine_start_scripted("", 80, 25);
    g.request.xfer_buf.allocate(65536);
    g.request.xfer_buf_size = 65536;
    for (size_t i = 0; i < g.request.xfer_buf.size(); ++i)
        g.request.xfer_buf.data()[i] = uint8_t(i * 7 + i / 256);
}

void BM_EditorAllPages(benchmark::State& state) {
    setup();
    for (auto _ : state)
        for (int p = 0; p < 256; ++p) show_page(p);
    plat::machine_stop();
}
BENCHMARK(BM_EditorAllPages)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
