#pragma once
// The run's two windows: the main window with the app and the quick-add box, the reveal of the
// main window on its first finished load (or after 4 seconds), and the main window's remembered
// geometry. UI thread only.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/runtime.h"
#include "platform/web_window.h"

namespace vt::shell {

inline constexpr std::string_view kMainUrl = "vellumtide-app://localhost/index.html";
inline constexpr std::string_view kQuickAddUrl = "vellumtide-app://localhost/quick-add.html";

enum class StartMode { Shown, Background };

struct WindowsEnv {
    core::Runtime& runtime;
    // The roaming data folder, which keeps ".window-state.json".
    std::filesystem::path config_folder;
    StartMode mode = StartMode::Shown;
    // The user closed the main window.
    std::function<void()> on_main_closed;
};

class Windows {
public:
    // Creates both windows hidden and starts the reveal timer. The web host must be installed.
    explicit Windows(WindowsEnv env);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // Unminimise, show and focus the main window, if it still exists.
    void reveal_main();
    // Remembers the main window's geometry (the quick-add box is placed anew each time).
    void save_state();

    platform::WebWindow* main() { return main_.get(); }
    platform::WebWindow* quick_add() { return quick_add_.get(); }

private:
    std::filesystem::path state_file() const;

    WindowsEnv env_;
    std::unique_ptr<platform::WebWindow> main_;
    std::unique_ptr<platform::WebWindow> quick_add_;
    // Whether the main window is still to be revealed automatically: shared by the page-load
    // handler (UI thread) and the reveal timer (worker pool), changed only by exchange.
    std::shared_ptr<std::atomic<bool>> shown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // UI thread only
};

}  // namespace vt::shell
