// Remote control from a page of the real program, as the web app drives it for the phone: the
// page sees the screen, moves the pointer (read back with xdotool), types into another program
// (a GTK entry that prints what it received) and shows a notice on a real notification server
// (dunst on the test's private session bus). With the notification server and logind (python3-
// dbusmock's, on a private system bus) stopped, the UI thread never waits on them.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/base64.h"
#include "core/json.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "desktop_peers.h"
#include "page_driver.h"

extern char** environ;

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Dunst;
using e2e::output_of;
using e2e::wait_for;
using e2e::write_file;

// A child process whose standard output is read line by line while the UI loop keeps turning.
class LineChild {
public:
    explicit LineChild(std::vector<std::string> argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~LineChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    pid_t pid() const { return pid_; }

    // The next whole line without its newline, or "" when none came before the deadline.
    std::string next_line() {
        std::string line;
        wait_for([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;)
                pending_.append(buffer, n);
            const auto end = pending_.find('\n');
            if (end == std::string::npos) return false;
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        });
        return line;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

class ControlE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto scratch = e2e::start_scratch_session("vt-control-e2e");
        ASSERT_TRUE(scratch) << "no display";
        scratch_ = *scratch;
        // In the background: no window of the program takes the keyboard focus from the entry.
        app_ = new app::Program(std::vector<std::string>{"--background"});
        ASSERT_TRUE(app_->start());
    }
    static void TearDownTestSuite() {
        delete app_;
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    void SetUp() override { ASSERT_TRUE(e2e::wait_for_app_page(main())); }

    platform::WebWindow* main() { return app_->main_window(); }
    std::string invoke(const std::string& command, const std::string& args) {
        return e2e::invoke(main(), command, args);
    }

    static inline fs::path scratch_;
    static inline app::Program* app_ = nullptr;
};

TEST_F(ControlE2E, APageSeesTheScreenAndMovesThePointer) {
    // The screen of with-display.sh.
    ASSERT_EQ(output_of("xdotool getdisplaygeometry"), "1920 1080\n");
    const std::string got = invoke("control_frame", "{maxWidth: 640, quality: 0.5, force: true}");
    boost::system::error_code ec;
    const json::value frame = json::parse(got, ec);
    ASSERT_FALSE(ec) << got.substr(0, 200);
    ASSERT_TRUE(frame.is_object()) << got.substr(0, 200);
    EXPECT_EQ(frame.at("width").to_number<int>(), 640);
    EXPECT_EQ(frame.at("height").to_number<int>(), 360);
    EXPECT_EQ(frame.at("same").as_bool(), false);
    const auto jpeg = core::base64_decode(frame.at("data").as_string());
    ASSERT_TRUE(jpeg);
    ASSERT_GT(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    // A whole picture of the answer's size, as a JPEG decoder reads it.
    write_file(scratch_ / "frame.jpg", std::string(jpeg->begin(), jpeg->end()));
    EXPECT_EQ(output_of("djpeg -pnm '" + (scratch_ / "frame.jpg").string() + "' | head -c 15"),
              "P6\n640 360\n255\n");

    // Fractions of the screen map 0…65535 onto its pixels, 0 the first and 65535 the last;
    // outside fractions hold to the edges.
    const struct {
        const char* event;
        const char* location;
    } moves[] = {
        {R"({action: "move", x: 0.25, y: 0.75})", "x:480 y:809 "},
        {R"({action: "move", x: 1.5, y: -0.2})", "x:1919 y:0 "},
    };
    for (const auto& m : moves) {
        EXPECT_EQ(invoke("control_pointer", std::string("{event: ") + m.event + "}"), "null");
        const std::string location = output_of("xdotool getmouselocation");
        EXPECT_TRUE(location.starts_with(m.location)) << m.event << " -> " << location;
    }

    // The console's remote-control panel reads what this computer offers when it loads.
    std::string info;
    EXPECT_TRUE(wait_for([&] {
        info = e2e::eval(main(), "return document.querySelector('.control-info')?.textContent");
        return info.starts_with("\"Screen yes · input yes · ");
    })) << info;
    // Nothing asks the person at an X11 desktop: the note that each session asks stays hidden.
    EXPECT_EQ(e2e::eval(main(), "return document.querySelector('.control-consent').hidden"),
              "true");
    // Its live preview draws the screen and counts the unchanged answers of a still screen.
    EXPECT_EQ(e2e::eval(main(), R"(
        const live = document.querySelector('.control-panel input[type=checkbox]');
        live.checked = true;
        live.dispatchEvent(new Event('change'));
        const picture = document.querySelector('.control-preview');
        const figures = document.querySelector('.control-figures');
        const drawn = () => picture.src.startsWith('data:image/jpeg;base64,/9j/') &&
                            / [1-9][0-9]* same$/.test(figures.textContent);
        // Each new picture or figure is a change of the panel: look again at every one.
        await new Promise((resolve) => {
          const watch = new MutationObserver(() => drawn() && finish());
          const limit = setTimeout(() => finish(), 20000);
          const finish = () => { watch.disconnect(); clearTimeout(limit); resolve(); };
          watch.observe(picture, { attributes: true, attributeFilter: ['src'] });
          watch.observe(figures, { childList: true, characterData: true, subtree: true });
          if (drawn()) finish();
        });
        live.checked = false;
        return drawn();)",
                        30s),
              "true");
}

TEST_F(ControlE2E, APageTypesIntoAnotherProgramAndShowsANotice) {
    ::setenv("PYTHONIOENCODING", "utf-8", 1);
    LineChild entry({"/usr/bin/python3", VT_INPUT_ENTRY});
    // The entry says so once it holds the keyboard focus.
    ASSERT_EQ(entry.next_line(), R"({"ready": true})");
    EXPECT_EQ(invoke("control_keys", R"({keys: {text: "héllo ✓"}})"), "null");
    EXPECT_EQ(invoke("control_keys", R"({keys: {key: "enter"}})"), "null");
    EXPECT_EQ(entry.next_line(), R"({"text": "héllo ✓"})");

    write_file(scratch_ / "dunstrc", "[global]\n    monitor = 0\n    follow = none\n");
    Dunst dunst(scratch_ / "dunstrc");
    ASSERT_TRUE(wait_for([&] { return dunst.on_the_bus(); })) << "dunst never took the bus name";
    std::string long_title;
    for (int i = 0; i < 90; ++i) long_title += "ö";
    json::object notice{{"title", long_title}, {"body", "Backup finished ✓"}};
    EXPECT_EQ(invoke("control_notice", R"({title: "Phone", body: "Your phone is calling"})"),
              "null");
    EXPECT_EQ(invoke("control_notice", json::serialize(notice)), "null");
    std::vector<std::string> shown;
    EXPECT_TRUE(wait_for([&] { return (shown = Dunst::history()).size() >= 2; }));
    std::string cut_title;
    for (int i = 0; i < 80; ++i) cut_title += "ö";
    EXPECT_EQ(shown, (std::vector<std::string>{"Vellumtide|Phone|Your phone is calling",
                                               "Vellumtide|" + cut_title + "|Backup finished ✓"}));
}

// A stopped service, continued when the object goes.
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~Stopped() { ::kill(pid_, SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

private:
    pid_t pid_;
};

// The UI thread's longest stall while a command waits on a stopped service stays under this. A
// UI thread that waited on the service would stall until the call's own limit (2 s for logind's
// questions, the shortest, 25 s for notifications), so half the shortest limit tells the two
// apart, while a busy machine that delays a turn of the loop by some tens of milliseconds (51 ms
// seen on CI while hiding the window) does not fail the test.
constexpr auto kStallBound = 1000ms;
// The answer of the call the page started last, as JSON, or "waiting".
constexpr const char* kAnswer =
    "return window.__answer === undefined ? 'waiting' : window.__answer";

// Last: it shows the main window and closes it.
TEST_F(ControlE2E, TheUiThreadNeverWaitsOnAStoppedService) {
    write_file(scratch_ / "dunstrc", "[global]\n    monitor = 0\n    follow = none\n");
    Dunst dunst(scratch_ / "dunstrc");
    ASSERT_TRUE(wait_for([&] { return dunst.on_the_bus(); })) << "dunst never took the bus name";
    // logind's stand-in on a system bus of the test's own.
    LineChild system_bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string address = system_bus.next_line();
    ASSERT_FALSE(address.empty());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    LineChild logind({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system"});
    ASSERT_TRUE(wait_for([&] {
        return output_of("gdbus call --address '" + address +
                         "' --dest org.freedesktop.DBus --object-path / --method "
                         "org.freedesktop.DBus.NameHasOwner org.freedesktop.login1 2>/dev/null")
            .starts_with("(true,)");
    })) << "logind's stand-in never took its name";

    platform::UiStallMeter meter;
    // Starts a call without waiting for it, sees it still waiting on the stopped service, then
    // lets the service go on and answers the call's answer, with the longest stall meanwhile.
    const auto while_stopped = [&](pid_t service, const std::string& command,
                                   const std::string& args) {
        std::string answer;
        std::chrono::milliseconds stall{};
        {
            Stopped stopped(service);
            meter.reset();
            EXPECT_EQ(e2e::eval(main(), "window.__answer = undefined; __VELLUMTIDE__.invoke('" +
                                            command + "', " + args +
                                            ").then((v) => { window.__answer = v; }, (e) => { "
                                            "window.__answer = 'ERR ' + e; }); return 'started'"),
                      "\"started\"");
            EXPECT_EQ(e2e::eval(main(), kAnswer), "\"waiting\"") << command;
            stall = meter.longest();
        }
        EXPECT_TRUE(wait_for([&] {
            answer = e2e::eval(main(), kAnswer);
            return answer != "\"waiting\"";
        })) << command;
        EXPECT_LT(stall, kStallBound) << command;
        std::fprintf(stderr, "%s with its service stopped: longest UI stall %lld ms\n",
                     command.c_str(), static_cast<long long>(stall.count()));
        return answer;
    };

    EXPECT_EQ(while_stopped(dunst.pid(), "control_notice", "{title: 'Call', body: 'From Ada'}"),
              "null");
    EXPECT_EQ(while_stopped(dunst.pid(), "plugin:notification|notify",
                            "{options: {title: 'Done', body: 'Backup finished'}}"),
              "null");
    // The service's own answer, or its time-out if the machine was slower than logind's limit.
    for (const auto& [command, args] :
         {std::pair{"control_power", "{action: 'sleep'}"}, std::pair{"control_info", "{}"}}) {
        const std::string answer = while_stopped(logind.pid(), command, args);
        EXPECT_TRUE(answer == "null" || answer.starts_with(R"({"frame":true,"input":true,)") ||
                    answer.starts_with("\"ERR Timeout was reached"))
            << command << ": " << answer;
    }

    // Closing the main window while the app has reasons to run hides it and shows the notice.
    EXPECT_EQ(invoke("set_background", "{reason: 'agents', on: true}"), "null");
    app_->windows().open_main();
    ASSERT_TRUE(wait_for([&] { return main()->visible(); }));
    {
        Stopped stopped(dunst.pid());
        meter.reset();
        core::post_to_ui([this] { main()->request_close(); });
        EXPECT_TRUE(platform::ui_pump_until([&] { return !main()->visible(); }, e2e::kPatience));
        EXPECT_EQ(e2e::eval(main(), "return 'turning'"), "\"turning\"");
        const auto stall = meter.longest();
        EXPECT_LT(stall, kStallBound);
        std::fprintf(stderr,
                     "closing the main window with the notification service stopped: "
                     "longest UI stall %lld ms\n",
                     static_cast<long long>(stall.count()));
    }
    std::vector<std::string> shown;
    EXPECT_TRUE(wait_for([&] { return (shown = Dunst::history()).size() >= 3; }));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Vellumtide|Call|From Ada",
                         "Vellumtide|Done|Backup finished",
                         "Vellumtide|Vellumtide is still running|Your outside agents can still "
                         "reach Vellumtide on this computer. Quit from the Vellumtide icon in "
                         "the tray.",
                     }));
}

}  // namespace
}  // namespace vt::shell
