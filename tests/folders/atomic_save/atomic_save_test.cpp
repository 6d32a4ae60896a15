// A process saving the granted-folder list is killed at random moments while another reads the
// file: every read, and the file left after each kill, is a whole list.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "folders/detail/folders_json.h"

namespace {

namespace fs = std::filesystem;

// Path of the saving program, taken by main from the first argument left on the command line. It
// stays null when none is given, and the test's first assertion stops there, before anything is
// spawned.
const char* g_save_loop = nullptr;

// A whole list as the saving program writes it: 1 to 64 entries, all of one round.
bool is_whole_list(const std::string& text) {
    const auto list = vt::folders::detail::parse_folders_json(text);
    if (!list || list->empty() || list->size() > 64) return false;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& f = (*list)[i];
        // `added` holds the saver's round number, so entries from two different rounds cannot pass
        // as one list. The flags must alternate, starting with true at index 0.
        if (f.added != list->front().added || f.changes != (i % 2 == 0)) return false;
        if (f.name != "folder-" + std::to_string(i) + std::string(250, 'x')) return false;
    }
    // The round fixes the length: round 130 gives 130 % 64 + 1 = 3 entries. A list cut short
    // between two entries, yet still valid JSON, fails here.
    return list->size() == list->front().added % 64 + 1;
}

// nullopt means the file could not be opened. An empty file comes back as an empty string instead,
// which does not parse and so counts as torn.
std::optional<std::string> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AtomicSave, AKilledSaveNeverLeavesAPartialList) {
    ASSERT_NE(g_save_loop, nullptr);
    const fs::path data = fs::temp_directory_path() / ("vt-atomic-" + std::to_string(::getpid()));
    // The wait for the first save takes the file's existence as its signal, so a leftover from an
    // earlier process with the same id must go first.
    fs::remove_all(data);
    const fs::path file = data / "folders.json";

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    // A plain string is enough: the reader thread alone writes it, and the main thread looks at it
    // only after join.
    std::string torn_example;
    std::thread reader([&] {
        while (!stop) {
            auto text = read_all(file);
            if (!text) continue;  // before the first save
            ++reads;
            // The count goes up only for a bad read, and only the first bad read is kept as the
            // example.
            if (!is_whole_list(*text) && torn++ == 0) torn_example = text->substr(0, 200);
        }
    });

    // A first save to completion, however slow the machine: the kills below then always hit a
    // program that is replacing a whole list.
    {
        pid_t pid = 0;
        const std::string folder = data.string();
        char* argv[] = {const_cast<char*>(g_save_loop), const_cast<char*>(folder.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&pid, g_save_loop, nullptr, nullptr, argv, environ), 0);
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(fs::exists(file)) << "the saving program never saved";
    }

    std::mt19937 random(std::random_device{}());
    // Between 0.2 and 20 ms, so that kills land at different stages of starting up and saving.
    std::uniform_int_distribution<int> pause_us(200, 20'000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int kills = 0;
    // Ends after 40 kills or 20 seconds, whichever comes first; a slow machine makes fewer kills
    // rather than failing.
    for (; kills < 40 && std::chrono::steady_clock::now() < deadline; ++kills) {
        pid_t pid = 0;
        const std::string folder = data.string();
        char* argv[] = {const_cast<char*>(g_save_loop), const_cast<char*>(folder.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&pid, g_save_loop, nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The saver returns 1 when a save fails and 2 on wrong arguments, so any ending other than
        // by signal is an error.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving program ended by itself: " << status;
        if (auto text = read_all(file)) {
            EXPECT_TRUE(is_whole_list(*text)) << "after kill " << kills;
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << torn_example;
    // No torn reads would prove nothing if the reader had never managed to open the file.
    EXPECT_GT(reads.load(), 0);
    std::printf("%d kills, %d reads of the file while saving\n", kills, reads.load());
    fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must follow InitGoogleTest, which takes its own flags out of argv and lowers argc.
    if (argc > 1) g_save_loop = argv[1];
    return RUN_ALL_TESTS();
}
