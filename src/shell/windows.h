#pragma once
// The run's windows: the main window with the app, the quick-add box and the popups the app
// opens. When the main window is shown (its first finished load, or after 4 seconds), what
// closing it does (hide while the web app has reasons to keep running, with a notice the first
// time; otherwise close), deep links into the app, and the remembered geometry. UI thread only.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/events.h"
#include "core/runtime.h"
#include "platform/web_window.h"
#include "shell/state.h"

namespace vt::shell {

inline constexpr std::string_view kMainUrl = "vellumtide-app://localhost/index.html";
inline constexpr std::string_view kQuickAddUrl = "vellumtide-app://localhost/quick-add.html";

enum class StartMode { Shown, Background };

struct WindowsEnv {
    core::Runtime& runtime;
    // The roaming data folder, which keeps ".window-state.json".
    std::filesystem::path config_folder;
    StartMode mode = StartMode::Shown;
    Background& background;
    Links& links;
    bridge::EventHub& events;
};

class Windows {
public:
    // Creates the main window hidden and starts the reveal timer; the box is made hidden once the
    // main page's first load has finished and the UI is idle (or on first use, if that is
    // sooner), so that start-up does not pay for its page. The web host must be installed.
    explicit Windows(WindowsEnv env);
    ~Windows();
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    // Unminimise, show and focus the main window, if it still exists.
    void reveal_main();
    // The user asked for the app (the tray, a second launch): reveals the main window, or, once
    // it has been closed, makes it again and shows it when its page has loaded.
    void open_main();
    // Follows the `vellumtide:` links among `args` (other arguments are skipped): each is handed
    // to the app as an "open-link" event while it listens, or loaded as its route otherwise,
    // and the main window is revealed. Answers whether there was any such link.
    bool follow_links(const std::vector<std::string>& args);
    // Opens a popup window of the app at `address` (an address of the app's own origin), 32
    // pixels right of and below the main window, as large as it.
    void open_popup(const std::string& address);
    // Remembers the geometry of the main window and the popups (the box is placed anew each
    // time).
    void save_state();

    // Null once the main window has been closed.
    platform::WebWindow* main();
    // The box, made here if it has not been made yet.
    platform::WebWindow* quick_add();
    platform::WebWindow* popup(const std::string& label);

private:
    std::filesystem::path state_file() const;
    void make_main(const std::string& url);
    // The user asked to close the main window: answers whether it may close.
    bool main_close_requested();
    // After the main page's first load: makes the box when the UI is idle.
    void make_quick_add_later();

    WindowsEnv env_;
    std::unique_ptr<platform::WebWindow> main_;
    std::unique_ptr<platform::WebWindow> quick_add_;
    std::map<std::string, std::unique_ptr<platform::WebWindow>> popups_;
    // Whether the main window is still to be revealed automatically: shared by the page-load
    // handler (UI thread) and the reveal timer (worker pool), changed only by exchange.
    std::shared_ptr<std::atomic<bool>> shown_;
    // The main window was made again on the user's request: show it when its page has loaded.
    bool reveal_when_loaded_ = false;
    bool quick_add_scheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // UI thread only
};

}  // namespace vt::shell
