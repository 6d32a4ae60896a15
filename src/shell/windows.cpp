#include "shell/windows.h"

#include <chrono>

#include <boost/asio/steady_timer.hpp>

#include "core/app_info.h"
#include "shell/window_state.h"

namespace vt::shell {
namespace {

constexpr auto kRevealAfter = std::chrono::seconds(4);

platform::WindowSettings main_window_settings() {
    platform::WindowSettings s;
    s.label = "main";
    s.title = std::string(core::kProductName);
    s.width = 1280;
    s.height = 840;
    s.min_width = 900;
    s.min_height = 620;
    s.background = {0x0B, 0x0F, 0x1A};
    s.url = std::string(kMainUrl);
    return s;
}

platform::WindowSettings quick_add_window_settings() {
    platform::WindowSettings s;
    s.label = "quick-add";
    s.title = "Vellumtide quick add";
    s.width = 620;
    s.height = 148;
    s.resizable = false;
    s.decorated = false;
    s.always_on_top = true;
    s.skip_taskbar = true;
    s.focus_on_map = false;
    s.background = {0x11, 0x13, 0x1A};
    s.url = std::string(kQuickAddUrl);
    return s;
}

}  // namespace

Windows::Windows(WindowsEnv env)
    : env_(std::move(env)),
      shown_(std::make_shared<std::atomic<bool>>(env_.mode == StartMode::Background)) {
    main_ = platform::WebWindow::create(main_window_settings());
    main_->on_load_finished([this, shown = shown_] {
        if (!shown->exchange(true)) reveal_main();
    });
    const auto states = load_window_states(state_file());
    if (auto it = states.find(main_->label()); it != states.end())
        main_->restore_geometry(it->second);
    main_->on_close_request([this] {
        // Until the program lives in the tray, closing the main window ends it.
        save_state();
        if (env_.on_main_closed) env_.on_main_closed();
        return true;
    });

    auto timer = std::make_shared<boost::asio::steady_timer>(env_.runtime.worker(), kRevealAfter);
    timer->async_wait([timer, shown = shown_, this, alive = alive_](boost::system::error_code ec) {
        if (ec) return;
        core::post_to_ui([shown, this, alive] {
            if (*alive && !shown->exchange(true)) reveal_main();
        });
    });

    quick_add_ = platform::WebWindow::create(quick_add_window_settings());
    // Clicking anywhere outside the box puts it away.
    quick_add_->on_focus_lost([this] { quick_add_->hide(); });
}

Windows::~Windows() {
    *alive_ = false;
    main_.reset();
    quick_add_.reset();
}

void Windows::reveal_main() {
    if (!main_) return;
    main_->unminimise();
    main_->show_and_focus();
}

std::filesystem::path Windows::state_file() const {
    return env_.config_folder / kWindowStateFile;
}

void Windows::save_state() {
    WindowStates states = load_window_states(state_file());
    if (main_) {
        if (auto g = main_->geometry()) states[main_->label()] = *g;
    }
    save_window_states(state_file(), states);
}

}  // namespace vt::shell
