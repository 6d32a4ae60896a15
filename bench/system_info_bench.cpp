// system_info runs on the UI thread, so its whole gathering must stay well under 50 ms
// (three frames). Measures the real gathering on this machine, and the PCI ID database's first
// read that a computer with a graphics adapter adds once, as medians of repeated runs.

#include <benchmark/benchmark.h>

#include "engine/detail/system_info.h"
#include "platform/system_info.h"

namespace {

using namespace vt::engine::detail;

void BM_SystemInfo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(system_info(live_system_sources()));
}
BENCHMARK(BM_SystemInfo)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly();

// The first lookup in a PCI ID database reads and indexes the whole file (libpci keeps it for
// the life of the process); later lookups are hash look-ups. Each repetition here is a fresh
// database path, so it pays the first read: the most a first system_info call can add.
void BM_PciDatabaseFirstLookup(benchmark::State& state) {
    static int round = 0;
    for (auto _ : state) {
        // The same file under a path not seen before ("/usr/share/misc/./pci.ids", ...).
        std::string path = "/usr/share/misc/";
        const int depth = ++round;
        for (int i = 0; i < depth; ++i) path += "./";
        benchmark::DoNotOptimize(vt::platform::pci_device_name(path + "pci.ids", 0x10de, 0x2204));
    }
}
BENCHMARK(BM_PciDatabaseFirstLookup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
