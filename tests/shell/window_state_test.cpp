/*
 * Checks that window states survive a save and a load, and that the loader copes with damaged
 * JSON. Both tests work on a real file in a folder named after the process, so parallel runs stay
 * apart. The fixture creates that folder before a test and deletes it afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/window_state.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

class WindowStateTest : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("vt-window-state-" + std::to_string(::getpid()));
    fs::path file = dir / kWindowStateFile;
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
};

TEST_F(WindowStateTest, RoundTripsThroughTheFile) {
    // Each flag is true in one entry and false in the other, so a flag that is not stored shows
    // up.
    WindowStates states{{"main", {-20, 40, 1280, 840, true, false, true}},
                        {"win-1", {5, 6, 700, 500, false, true, false}}};
    ASSERT_TRUE(save_window_states(file, states));
    EXPECT_EQ(load_window_states(file), states);
    EXPECT_FALSE(fs::exists(fs::path(file).concat(".next")));
}

// Text after the closing brace voids the whole file, while a bad entry costs only itself: "main"
// as 7 is dropped and "win-1" still counts.
TEST_F(WindowStateTest, DamagedEntriesAreSkippedAndDamagedFilesReadAsNothing) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"[]", 0},
        {"{\"main\":", 0},
        {"{\"main\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4}} trailing", 0},
        {"{\"main\":{\"x\":1,\"y\":2,\"width\":0,\"height\":4}}", 0},
        {"{\"main\":{\"x\":1,\"y\":2,\"width\":3}}", 0},
        {"{\"main\":{\"x\":\"1\",\"y\":2,\"width\":3,\"height\":4}}", 0},
        {"{\"main\":{\"x\":1,\"y\":2,\"width\":99999999999,\"height\":4}}", 0},
        {"{\"main\":7,\"win-1\":{\"x\":1,\"y\":2,\"width\":3,\"height\":4}}", 1},
    };
    for (const auto& [text, count] : cases) {
        write(text);
        EXPECT_EQ(load_window_states(file).size(), count) << text;
    }
    EXPECT_TRUE(load_window_states(dir / "missing.json").empty());
}

}  // namespace
}  // namespace vt::shell
