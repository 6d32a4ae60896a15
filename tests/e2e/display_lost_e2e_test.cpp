// The real program losing its X server while a page types into another program: it ends through
// its exit steps, as after Quit (its run returns, or the process ends with 0 right after the exit
// steps when the toolkit met the loss first), rather than ending the process on the spot (status
// 1) or hanging. On an X server of the test's own, which the test kills.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "desktop_peers.h"
#include "page_driver.h"

extern char** environ;

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::output_of;

pid_t spawn(std::vector<std::string> argv, int keep_fd = -1) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (keep_fd < 0) ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// An X server of the test's own: its display name, or "" when it did not start in time.
std::string start_x_server(pid_t& pid) {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset",
                 "-screen", "0", "1024x768x24"},
                fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + e2e::kPatience;
    while (!number.ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{fds[0], POLLIN, 0};
        if (::poll(&fd, 1, 1000) <= 0) continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.ends_with('\n')) return "";
    number.pop_back();
    return ":" + number;
}

// Waits, up to the deadline, until `done` answers true; without a UI loop to turn.
template <class F>
bool poll_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + e2e::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::poll(nullptr, 0, 50);
    }
    return true;
}

// The program's side, in a child process of the test: starts the program, has its page type a
// long text into the stopped entry and kills the X server once typing has begun. The process
// must end with status 0 through the exit steps; it never comes back here.
void lose_the_display_while_typing(pid_t server) {
    const auto scratch = e2e::start_scratch_session("vt-display-lost-e2e");
    if (!scratch) std::_Exit(4);
    auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
    if (!app->start()) std::_Exit(4);
    platform::WebWindow* main = app->main_window();
    if (!e2e::wait_for_app_page(main)) std::_Exit(4);
    std::string text;
    for (int i = 0; i < 100; ++i) text += "Why does everything break at once? ";
    if (e2e::eval(main, "__VELLUMTIDE__.invoke('control_keys', {keys: {text: '" + text +
                            "'}}).catch(() => {}); return 'started'") != "\"started\"")
        std::_Exit(4);
    // Once a keycode carries "W" (not on the keyboard's first level) typing has begun.
    std::thread killer([server] {
        (void)poll_until(
            [] { return !output_of("xmodmap -pke 2>/dev/null | grep '= W W'").empty(); });
        ::kill(server, SIGKILL);
    });
    killer.detach();
    // A run that hangs is the fault this test is for: a watchdog ends it, saying so.
    std::thread watchdog([] {
        ::poll(nullptr, 0, 120000);
        std::fputs("the program's run did not end after its display was lost\n", stderr);
        std::_Exit(3);
    });
    watchdog.detach();
    (void)app->run();
    std::fputs("the run returned to its caller after its display was lost\n", stderr);
    std::_Exit(5);
}

TEST(DisplayLostE2E, TheProgramEndsThroughItsExitSteps) {
    pid_t server = -1;
    const std::string display = start_x_server(server);
    ASSERT_FALSE(display.empty()) << "no X server";
    ::setenv("DISPLAY", display.c_str(), 1);
    // Another program with the keyboard focus, which reads nothing: typing waits on it with the
    // keyboard remapped.
    ::setenv("PYTHONIOENCODING", "utf-8", 1);
    const pid_t entry = spawn({"/usr/bin/python3", VT_INPUT_ENTRY});
    ASSERT_GT(entry, 0);
    EXPECT_TRUE(poll_until([] {
        return output_of("xdotool getwindowfocus getwindowname 2>/dev/null") == "entry\n";
    })) << "the entry never took the focus";
    ::kill(entry, SIGSTOP);

    // Without the exit steps the toolkit ends the process with status 1; a hang meets the
    // watchdog (status 3).
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(lose_the_display_while_typing(server), ::testing::ExitedWithCode(0),
                "Vellumtide lost its connection to the display");

    ::kill(entry, SIGKILL);
    ::waitpid(entry, nullptr, 0);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
}

}  // namespace
}  // namespace vt::shell
