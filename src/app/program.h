#pragma once
// The program: single instance, the host, the windows and the message loop, then the exit
// steps. UI thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host.h"
#include "shell/windows.h"

namespace vt::platform {
class SingleInstance;
class Tray;
}  // namespace vt::platform

namespace vt::app {

// For tests and benchmarks that drive the real windows; the program sets none of these.
struct ProgramOptions {
    std::function<void(bridge::CommandTable&)> customise_table;
    // The host's seams (update feeds and keys, for example) before the host is built.
    std::function<void(Settings&)> customise_settings;
    // The web engine's stand-in microphone and camera instead of the machine's.
    bool mock_capture_devices = false;
};

class Program {
public:
    using Options = ProgramOptions;

    explicit Program(std::vector<std::string> args, Options options = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Single instance, the host (state objects, modules, commands) and the setup step. Answers
    // false when another instance runs and took our arguments, or when this launch can neither
    // run nor hand over (said on standard error): the caller exits at once with start_status().
    bool start();
    // 0 when the arguments were handed over, 1 when start() could not go on.
    int start_status() const { return start_status_; }
    // The message loop, then the exit steps.
    int run();
    void quit();

    Host& host() { return *host_; }
    shell::Windows& windows() { return *windows_; }
    platform::WebWindow* main_window() { return windows_->main(); }
    platform::WebWindow* quick_add_window() { return windows_->quick_add(); }
    bool background() const { return background_; }
    // Whether a command line asks for the quick-add box (what the desktop's keybinding runs).
    static bool asks_for_quick_add(const std::vector<std::string>& args);

private:
    // Gives the quick-add module the windows and the display's shortcut service.
    void wire_quick_add();
    // The exit steps, then the runtime's stop (and the restart after update_now), once; later
    // calls answer the first one's outcome. UI thread.
    core::Stopped finish();
    // The toolkit's display has gone: the exit steps, then the process ends. Does not return.
    [[noreturn]] void end_without_display();

    std::vector<std::string> args_;
    Options options_;
    bool background_ = false;
    bool quick_add_ = false;  // started with the quick-add argument: hidden, the box open
    int start_status_ = 0;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::unique_ptr<platform::Dialogs> dialogs_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<shell::Windows> windows_;
    std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
    std::unique_ptr<platform::Tray> tray_;
    // The installed new version to start in place of this process once the run has ended.
    std::optional<std::filesystem::path> restart_with_;
    std::optional<core::Stopped> finished_;                       // finish() has run
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // UI thread only
};

// The program: start, run, exit.
int run(int argc, char** argv);

}  // namespace vt::app
