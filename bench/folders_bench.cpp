// Folder access against a peer from the same run:
//   folder_search over 40,000 entries (a warm cache) against `find <folders> -iname '*word*'`
//   on the same tree (goal: at most 1.5 x find's time);
//   folder_entries of a folder of 10,000 files (goal: under 30 ms).
// Both commands run through the real command table and dispatcher. Prints medians and ratios.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>

#include "app/host.h"
#include "bridge/dispatcher.h"
#include "folders/folders.h"
#include "test_page.h"

namespace {

namespace fs = std::filesystem;
using namespace vt;

// Everything the benchmarks work on: a file tree under the temporary folder and a host whose
// folder list points into it. The constructor builds both and the destructor takes both away, so
// one World has to outlive every benchmark run.
struct World {
    fs::path root;
    fs::path search_a, search_b, entries, scratch;
    std::unique_ptr<app::Host> host;
    std::shared_ptr<test_support::TestPage> page = std::make_shared<test_support::TestPage>();

    World() {
        // The process id keeps runs at the same time apart; remove_all then clears what a killed
        // run with the same id may have left.
        root = fs::temp_directory_path() / ("vt-folders-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        search_a = root / "Documents";
        search_b = root / "Music";
        entries = root / "Flat";
        scratch = root / "Scratch";
        fs::create_directories(scratch);
        // 25 MB, the largest folder_read_bytes answers.
        std::ofstream(scratch / "big.bin", std::ios::binary) << std::string(26'214'400, 'v');
        make_search_tree();
        fs::create_directories(entries);
        for (int i = 0; i < 10'000; ++i)
            std::ofstream(entries / ("Photo " + std::to_string(i) + ".jpg")) << i;
        // There is no UI loop in this process, so a posted task runs at once on the thread that
        // posts it. It is set before the host exists, so that no task of the host finds it
        // missing.
        core::set_ui_poster([](core::UiTask task) { task(); });
        host = std::make_unique<app::Host>(
            app::Settings{.dirs = core::app_dirs_under(root / "appdata"),
                          .worker_threads = 1,
                          .blocking_threads = 1});
        folders::FolderList list;
        for (const auto& f : {search_a, search_b, entries})
            list.push_back({f.string(), f.filename().string(), 1, false});
        // Scratch alone has true in the last field; it is also the one folder in which a benchmark
        // removes anything. The list is saved into the config folder the host reports, which lies
        // under root too.
        list.push_back({scratch.string(), "Scratch", 1, true});
        (void)folders::save_folders(host->dirs().config, list);
    }
    ~World() {
        // The host goes first, while its appdata folder under root still exists.
        host.reset();
        fs::remove_all(root);
    }

    // 40,000 entries in all: two granted folders of 100 sub-folders each, 199 files apiece.
    void make_search_tree() {
        // A fixed seed gives the same file names in each run, so results can be compared between
        // runs.
        std::mt19937 random(7);
        const char* words[] = {"invoice", "Report", "holiday", "tax", "Song", "draft", "notes"};
        int n = 0;
        for (const auto& top : {search_a, search_b}) {
            for (int d = 0; d < 100; ++d) {
                const fs::path dir = top / ("folder " + std::to_string(d));
                fs::create_directories(dir);
                // n runs on across both trees, which makes each name unique. 2 x 100 x 199 is
                // 39,800 files, and the 200 sub-folders bring it to 40,000. Names with n = 0,
                // 2000, ... 38000 get "Wordy", so 20 entries match "word"; none of the seven words
                // contains it.
                for (int f = 0; f < 199; ++f, ++n) {
                    std::string name = std::string(words[random() % 7]) + " " + std::to_string(n) +
                                       (n % 2000 == 0 ? " Wordy" : "") + ".txt";
                    std::ofstream(dir / name) << n;
                }
            }
        }
    }

    // Runs one command and waits for its answer, so a benchmark loop times the whole way from
    // dispatch to answer. An error, or an answer that is not a JSON value, comes back as null.
    json::value call(const std::string& name, json::object args) {
        // The folder commands answer from the blocking pool.
        std::promise<json::value> out;
        bridge::Invocation inv{name, json::value(std::move(args))};
        // The callback holds out by reference and may run on another thread; that works because
        // get() below keeps this frame alive until the value is set.
        host->dispatcher().dispatch(page, std::move(inv), [&](core::Result<bridge::Answer> r) {
            const auto* v = r ? std::get_if<json::value>(&*r) : nullptr;
            out.set_value(v ? *v : json::value(nullptr));
        });
        return out.get_future().get();
    }
};

// Benchmark functions receive only their State, so they reach the World through this pointer. main
// sets it before anything runs; it points to a local of main.
World* g_world = nullptr;

// Runs find as a child process and waits for it, so its time includes starting the process, which
// the search inside the host does not have. Returns the raw wait status, not an exit code.
int run_find() {
    const std::string a = g_world->search_a.string(), b = g_world->search_b.string();
    // No shell is involved, so the pattern reaches find unexpanded.
    const char* argv[] = {"find", a.c_str(), b.c_str(), "-iname", "*word*", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void BM_FolderSearch(benchmark::State& state) {
    // Keeps the size of the last answer and shows it as a counter, so that a fast time from an
    // empty result can be told from a real one.
    std::size_t found = 0;
    for (auto _ : state)
        found = g_world->call("folder_search", {{"query", "word"}}).as_array().size();
    state.counters["results"] = double(found);
}

void BM_FindPeer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(run_find());
}

void BM_FolderEntries(benchmark::State& state) {
    const std::string path = g_world->entries.string();
    std::size_t listed = 0;
    for (auto _ : state)
        listed = g_world->call("folder_entries", {{"path", path}}).as_array().size();
    state.counters["entries"] = double(listed);
}

// How long the command holds the thread it runs on: until it moved to the blocking pool, the UI
// thread (a frame is 16 ms).
void BM_FolderReadBytes(benchmark::State& state) {
    const std::string path = (g_world->scratch / "big.bin").string();
    for (auto _ : state) g_world->call("folder_read_bytes", {{"path", path}});
}

void BM_FolderRemove(benchmark::State& state) {
    const fs::path tree = g_world->scratch / "tree";
    for (auto _ : state) {
        // Each iteration needs a full tree to remove, so 20 folders of 100 files are built with
        // the clock stopped and only the command is timed.
        state.PauseTiming();
        for (int d = 0; d < 20; ++d) {
            fs::create_directories(tree / std::to_string(d));
            for (int f = 0; f < 100; ++f)
                std::ofstream(tree / std::to_string(d) / std::to_string(f));
        }
        state.ResumeTiming();
        g_world->call("folder_remove", {{"path", tree.string()}});
    }
}

// Keeps each benchmark's median time per iteration, in milliseconds.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Filled during the run and read by main afterwards, keyed by the bare function name; the full
    // benchmark name would also carry suffixes for the minimum time and the repetitions.
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Real time is taken because the work happens on other threads or in a child process,
            // where the CPU time of the benchmark's own thread does not show it. The value is in
            // milliseconds only because main sets that unit.
            if (r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();  // in ms
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    World world;
    g_world = &world;
    run_find();  // warm the cache for both sides
    world.call("folder_search", {{"query", "word"}});

    // The median rows that MedianReporter picks up exist only with more than one repetition; here
    // each is the median of nine.
    for (auto* b : {benchmark::RegisterBenchmark("BM_FolderSearch", BM_FolderSearch),
                    benchmark::RegisterBenchmark("BM_FindPeer", BM_FindPeer),
                    benchmark::RegisterBenchmark("BM_FolderEntries", BM_FolderEntries),
                    benchmark::RegisterBenchmark("BM_FolderReadBytes", BM_FolderReadBytes),
                    benchmark::RegisterBenchmark("BM_FolderRemove", BM_FolderRemove)})
        b->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(9)->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A benchmark left out by a command-line filter has no entry, and operator[] then gives 0. The
    // ratio below checks for that before it divides: 30 ms against 25 ms prints 1.20, and a
    // missing find prints 0.00.
    const double search = reporter.medians["BM_FolderSearch"];
    const double find = reporter.medians["BM_FindPeer"];
    const double entries = reporter.medians["BM_FolderEntries"];
    std::printf("\nfolder_search median %.2f ms, find median %.2f ms: ratio %.2f (goal <= 1.5)\n",
                search, find, find > 0 ? search / find : 0.0);
    std::printf("folder_entries of 10,000 files: median %.2f ms (goal < 30 ms)\n", entries);
    std::printf(
        "held a thread for: folder_read_bytes of 25 MB %.2f ms, folder_remove of 2,000 "
        "files %.2f ms (a frame is 16 ms)\n",
        reporter.medians["BM_FolderReadBytes"], reporter.medians["BM_FolderRemove"]);
    return 0;
}
