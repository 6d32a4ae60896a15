// Folder access in the real shell under a virtual screen: the real GTK folder picker driven
// with xdotool, raw bytes reaching JavaScript, and pictures of a granted folder loading through
// the local-file protocol until the folder is forgotten.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/program.h"
#include "folders/folders.h"
#include "platform/dialogs.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 3 x 2 red picture.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12,
    0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0x00, 0x41, 0x0c, 0x70, 0x16, 0x00, 0x41, 0xd2, 0x05, 0xfb, 0x87, 0xf0, 0xb9,
    0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

struct Shared {
    std::unique_ptr<app::Program> app;
    fs::path scratch;
    fs::path report;
};
Shared* g = nullptr;

// Runs a shell command off the UI thread while the UI thread keeps pumping; answers its status.
// `timeout` ends a command that hangs (status 124), so the wait for it ends too.
int run_while_pumping(const std::string& command, std::chrono::seconds timeout = 30s) {
    std::string quoted = "'";
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const std::string bounded = "timeout " + std::to_string(timeout.count()) + " sh -c " + quoted;
    auto done = std::async(std::launch::async, [bounded] { return std::system(bounded.c_str()); });
    platform::ui_pump_until([&] { return done.wait_for(0ms) == std::future_status::ready; },
                            timeout + 10s);
    const int status = done.get();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string js_string(const std::string& s) {
    return json::serialize(json::value(s));
}

class FoldersE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        g->report = fs::path(VT_TEST_REPORT_DIR);
        fs::create_directories(g->report);
        ::setenv("GTK_USE_PORTAL", "0", 1);
        auto scratch = e2e::start_scratch_session("vt-folders-e2e");
        ASSERT_TRUE(scratch) << "no display";
        g->scratch = *scratch;
        g->app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
        ASSERT_TRUE(g->app->start());
    }
    static void TearDownTestSuite() {
        g->app.reset();
        std::error_code ec;
        fs::remove_all(g->scratch, ec);
        delete g;
    }
    void TearDown() override {
        if (HasFailure()) {
            const auto shot =
                g->report /
                (std::string("folders-") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
            std::system(("import -window root '" + shot.string() + "' 2>/dev/null").c_str());
        }
    }
    platform::WebWindow* main() { return g->app->main_window(); }
    app::Host& host() { return g->app->host(); }
};

TEST_F(FoldersE2E, TheFolderPickerIsDrivenLikeAUserWouldAndGrantsTheFolder) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    const fs::path chosen = g->scratch / "Chosen Music";
    fs::create_directories(chosen);
    std::ofstream(chosen / "song.mp3") << "not really";

    // Starts the picker from the page; the answer is awaited in the page, not here.
    EXPECT_EQ(e2e::eval(main(),
                        "window.__picked = __VELLUMTIDE__.invoke('folder_pick')"
                        ".then((v) => JSON.stringify(v), (e) => 'ERR ' + e); return true;"),
              "true");
    // The dialog is a real window with its own title: type the path into it, press Enter.
    const std::string find =
        "timeout 20 xdotool search --sync --onlyvisible --name 'Let Vellumtide into a folder'"
        " | head -n1";
    // "/" opens the location entry and shows the root; the rest is typed once it is open, so
    // that no key is lost to its opening.
    const std::string drive = "set -e; w=$(" + find +
                              "); timeout 10 xdotool windowfocus --sync $w; sleep 0.5;"
                              " timeout 10 xdotool type /; sleep 1;"
                              " timeout 20 xdotool type --delay 20 " +
                              js_string(chosen.string().substr(1)) +
                              "; sleep 1; timeout 10 xdotool key Return";
    ASSERT_EQ(run_while_pumping(drive), 0);
    const std::string picked = e2e::eval(main(), "return await window.__picked;");
    ASSERT_TRUE(picked.starts_with("\"{")) << picked;
    const json::value folder = json::parse(json::parse(picked).as_string());
    EXPECT_EQ(folder.at("path"), json::value(chosen.string())) << picked;
    EXPECT_EQ(folder.at("name"), "Chosen Music");
    EXPECT_EQ(folder.at("changes"), false);
    const auto list = folders::load_folders(host().dirs().config);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, chosen.string());

    // Cancelling with Escape answers null. The first dialog must be gone before the second is
    // looked for.
    ASSERT_EQ(run_while_pumping("for i in $(seq 100); do xdotool search --onlyvisible --name "
                                "'Let Vellumtide into a folder' >/dev/null || exit 0; sleep 0.1; "
                                "done; exit 1"),
              0);
    e2e::eval(main(),
              "window.__picked = __VELLUMTIDE__.invoke('folder_pick')"
              ".then((v) => JSON.stringify(v), (e) => 'ERR ' + e); return true;");
    ASSERT_EQ(run_while_pumping("set -e; w=$(" + find +
                                "); timeout 10 xdotool windowfocus --sync $w; sleep 0.3; timeout "
                                "10 xdotool key Escape"),
              0);
    EXPECT_EQ(e2e::eval(main(), "return await window.__picked;"), "\"null\"");
}

TEST_F(FoldersE2E, BytesOfABinaryFileReachJavaScriptUnchanged) {
    const fs::path folder = g->scratch / "Binary";
    fs::create_directories(folder);
    std::string bytes;
    for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>((i * 131 + i / 256) & 0xFF);
    std::ofstream(folder / "blob.bin", std::ios::binary) << bytes;
    auto list = folders::load_folders(host().dirs().config);
    list.push_back({folder.string(), "Binary", 1, false});
    ASSERT_TRUE(folders::save_folders(host().dirs().config, list));

    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    EXPECT_EQ(
        e2e::eval(main(), "const b = await __VELLUMTIDE__.invoke('folder_read_bytes', {path: " +
                              js_string((folder / "blob.bin").string()) + R"JS(});
        if (!(b instanceof Uint8Array) || b.length !== 300000) return 'wrong shape ' + b.length;
        for (let i = 0; i < b.length; i++)
            if (b[i] !== ((i * 131 + Math.floor(i / 256)) & 255)) return 'differs at ' + i;
        return 'same';)JS"),
        "\"same\"");
    EXPECT_EQ(e2e::eval(main(), "try { await __VELLUMTIDE__.invoke('folder_read_bytes', {path: " +
                                    js_string(folder.string()) + "}); } catch (e) { return e; }"),
              "\"That file is too large to open here (over 25 MB).\"");
}

TEST_F(FoldersE2E, APictureInAGrantedFolderLoadsUntilTheFolderIsForgotten) {
    const fs::path folder = g->scratch / "Pictures";
    fs::create_directories(folder);
    std::ofstream(folder / "red dot.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    auto list = folders::load_folders(host().dirs().config);
    list.push_back({folder.string(), "Pictures", 1, false});
    ASSERT_TRUE(folders::save_folders(host().dirs().config, list));
    // What the shell's setup does at start for the folders already granted.
    folders::admit_granted_folders(host().folders());

    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    const std::string load = R"JS(
        const img = new Image();
        const done = new Promise((r) => { img.onload = () => r(img.naturalWidth + 'x' +
            img.naturalHeight); img.onerror = () => r('refused'); });
        img.src = __VELLUMTIDE__.convertFileSrc()JS" +
                             js_string((folder / "red dot.png").string()) +
                             ") + '?' + Math.random(); return await done;";
    EXPECT_EQ(e2e::eval(main(), load), "\"3x2\"");
    EXPECT_EQ(e2e::eval(main(), "return await __VELLUMTIDE__.invoke('folder_forget', {path: " +
                                    js_string(folder.string()) + "});"),
              "null");
    EXPECT_EQ(e2e::eval(main(), load), "\"refused\"");
}

}  // namespace
}  // namespace vt::shell
