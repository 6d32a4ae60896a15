// system_info runs on the UI thread, so its whole gathering must stay well under 50 ms
// (three frames). Measures the real gathering on this machine, and the PCI ID database's read
// and scan that a computer with a graphics adapter adds, as medians of repeated runs.

#include <benchmark/benchmark.h>

#include "engine/detail/system_files.h"
#include "engine/detail/system_info.h"

namespace {

using namespace vt::engine::detail;

void BM_SystemInfo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(system_info(live_system_sources()));
}
BENCHMARK(BM_SystemInfo)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();

// An id no vendor has: the longest scan a lookup can make.
void BM_PciIdsReadAndScan(benchmark::State& state) {
    for (auto _ : state) {
        auto ids = read_small_file("/usr/share/misc/pci.ids", 32 << 20);
        if (!ids) return state.SkipWithError("no /usr/share/misc/pci.ids (Debian's pci.ids)");
        benchmark::DoNotOptimize(pci_ids_name(*ids, 0xFFFF, 0xFFFF));
    }
}
BENCHMARK(BM_PciIdsReadAndScan)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
