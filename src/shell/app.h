#pragma once
// Start-up, the windows of the run, and exit. UI thread only.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "core/runtime.h"
#include "shell/context.h"
#include "shell/local_files.h"

namespace vt::platform {
class Dialogs;
class SingleInstance;
class WebWindow;
}  // namespace vt::platform

namespace vt::shell {

inline constexpr std::string_view kMainUrl = "vellumtide-app://localhost/index.html";
inline constexpr std::string_view kQuickAddUrl = "vellumtide-app://localhost/quick-add.html";

// The two steps of exit, filled in by the modules that own them; an empty step has nothing to
// do in this build.
struct ExitSteps {
    std::function<void()> stop_engine_server;
    std::function<void()> install_waiting_update;
};

class App {
public:
    // For tests and benchmarks that drive the real windows; the program sets none of these.
    struct TestHooks {
        std::function<void(bridge::CommandTable&)> customise_table;
    };

    explicit App(std::vector<std::string> args, TestHooks hooks = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Single instance, state objects and the setup step. Answers false when another instance
    // runs and took our arguments: the caller exits at once.
    bool start();
    // The message loop, then the exit steps.
    int run();
    void quit();

    // Unminimise, show and focus the main window, if it still exists.
    void reveal_main();

    platform::WebWindow* main_window() { return main_.get(); }
    platform::WebWindow* quick_add_window() { return quick_add_.get(); }
    AppContext& context() { return *context_; }
    LocalScope& local_scope() { return scope_; }
    bool background() const { return background_; }

private:
    void setup();
    void on_second_launch(std::vector<std::string> args);
    std::filesystem::path window_state_file() const;
    void save_window_state();

    std::vector<std::string> args_;
    TestHooks hooks_;
    bool background_ = false;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::unique_ptr<core::Runtime> runtime_;
    std::unique_ptr<platform::Dialogs> dialogs_;
    std::unique_ptr<AppState> state_;
    bridge::EventHub events_;
    std::unique_ptr<AppContext> context_;
    bridge::CommandTable table_;
    std::unique_ptr<bridge::Dispatcher> dispatcher_;
    LocalScope scope_;
    ExitSteps exit_steps_;

    std::unique_ptr<platform::WebWindow> main_;
    std::unique_ptr<platform::WebWindow> quick_add_;
    // Whether the main window is still to be revealed automatically: shared by the page-load
    // handler (UI thread) and the reveal timer (worker pool), changed only by exchange.
    std::shared_ptr<std::atomic<bool>> shown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // UI thread only
};

// The program: start, run, exit.
int run(int argc, char** argv);

}  // namespace vt::shell
