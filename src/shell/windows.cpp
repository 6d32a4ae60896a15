#include "shell/windows.h"

#include <chrono>
#include <set>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "core/app_info.h"
#include "platform/notifications.h"
#include "platform/ui.h"
#include "shell/policy.h"
#include "shell/window_state.h"

namespace vt::shell {
namespace {

constexpr auto kRevealAfter = std::chrono::seconds(4);
// How far a popup sits right of and below the main window, in logical pixels.
constexpr int kPopupOffset = 32;

// Popup labels count up for the whole run, across every Windows.
std::atomic<int> g_popups{0};

platform::WindowSettings main_window_settings(const std::string& url) {
    platform::WindowSettings s;
    s.label = "main";
    s.title = std::string(core::kProductName);
    s.width = 1280;
    s.height = 840;
    s.min_width = 900;
    s.min_height = 620;
    s.background = {0x0B, 0x0F, 0x1A};
    s.url = url;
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
    s.overlay = true;
    s.background = {0x11, 0x13, 0x1A};
    s.url = std::string(kQuickAddUrl);
    return s;
}

}  // namespace

Windows::Windows(WindowsEnv env)
    : env_(std::move(env)),
      shown_(std::make_shared<std::atomic<bool>>(env_.mode == StartMode::Background)) {
    make_main(std::string(kMainUrl));

    auto timer = std::make_shared<boost::asio::steady_timer>(env_.runtime.worker(), kRevealAfter);
    timer->async_wait([timer, shown = shown_, this, alive = alive_](boost::system::error_code ec) {
        if (ec) return;
        core::post_to_ui([shown, this, alive] {
            if (*alive && !shown->exchange(true)) reveal_main();
        });
    });
}

Windows::~Windows() {
    *alive_ = false;
    popups_.clear();
    main_.reset();
    quick_add_.reset();
}

void Windows::make_main(const std::string& url) {
    main_ = platform::WebWindow::create(main_window_settings(url));
    const auto states = load_window_states(state_file());
    if (auto it = states.find(main_->label()); it != states.end())
        main_->restore_geometry(it->second);
    // A new document does not listen for deep links until it says so. Only a document that
    // really replaced the page counts: a script's navigation that the guard cancels at its
    // answer leaves the listening page in place.
    main_->on_document_committed([&links = env_.links] { links.ready = false; });
    main_->on_load_finished([this, shown = shown_] {
        const bool asked = std::exchange(reveal_when_loaded_, false);
        if (!shown->exchange(true) || asked) reveal_main();
        make_quick_add_later();
    });
    main_->on_close_request([this] { return main_close_requested(); });
}

void Windows::make_quick_add_later() {
    if (std::exchange(quick_add_scheduled_, true)) return;
    platform::ui_when_idle([this, alive = alive_] {
        if (*alive) quick_add();
    });
}

platform::WebWindow* Windows::quick_add() {
    if (!quick_add_) {
        quick_add_ = platform::WebWindow::create(quick_add_window_settings());
        // Clicking anywhere outside the box puts it away.
        quick_add_->on_focus_lost([this] { quick_add_->hide(); });
        // Start-up ends with the box's page: what it left free on the heap goes back.
        quick_add_->on_load_finished([done = false]() mutable {
            if (!std::exchange(done, true)) platform::ui_when_idle(platform::release_free_memory);
        });
    }
    return quick_add_.get();
}

bool Windows::main_close_requested() {
    std::set<std::string> reasons;
    {
        std::lock_guard guard(env_.background.reasons_lock);
        reasons = env_.background.reasons;
    }
    if (reasons.empty()) {
        // Nothing of the app needs to run: the window goes (the tray and the box stay).
        save_state();
        env_.links.ready = false;
        core::post_to_ui([this, alive = alive_] {
            if (*alive && main_ && !main_->alive()) main_.reset();
        });
        return true;
    }
    main_->hide();
    if (!env_.background.notice_shown.exchange(true)) {
        // A notice that cannot be shown is not shown again either. The window is hidden before
        // the service answers.
        platform::show_notification(std::string(kNoticeTitle), std::string(notice_body(reasons)));
    }
    return false;
}

platform::WebWindow* Windows::main() {
    return main_ && main_->alive() ? main_.get() : nullptr;
}

void Windows::reveal_main() {
    platform::WebWindow* window = main();
    if (!window) return;
    window->unminimise();
    window->show_and_focus();
}

void Windows::open_main() {
    if (main()) {
        reveal_main();
        return;
    }
    // Made again hidden, and shown once its page has loaded.
    reveal_when_loaded_ = true;
    make_main(std::string(kMainUrl));
}

bool Windows::follow_links(const std::vector<std::string>& args) {
    bool any = false;
    for (const std::string& arg : args) {
        const auto link = read_deep_link(arg);
        if (!link) continue;
        any = true;
        if (!main()) {
            reveal_when_loaded_ = true;
            make_main(link->target);
            continue;
        }
        if (env_.links.ready) {
            json::object payload;
            payload["url"] = link->url;
            payload["path"] = link->path;
            env_.events.emit("open-link", payload);
        } else {
            main_->load(link->target);
        }
        reveal_main();
    }
    return any;
}

void Windows::open_popup(const std::string& address) {
    platform::WindowSettings s = main_window_settings(address);
    s.label = "win-" + std::to_string(++g_popups);
    s.min_width = 480;
    s.min_height = 480;
    if (platform::WebWindow* window = main()) {
        if (const auto frame = window->frame()) {
            s.width = frame->width;
            s.height = frame->height;
            s.x = frame->x + kPopupOffset;
            s.y = frame->y + kPopupOffset;
        }
    }
    auto popup = platform::WebWindow::create(s);
    if (!popup) return;
    const auto states = load_window_states(state_file());
    if (auto it = states.find(s.label); it != states.end()) popup->restore_geometry(it->second);
    popup->on_close_request([this, label = s.label] {
        save_state();
        core::post_to_ui([this, alive = alive_, label] {
            if (*alive) popups_.erase(label);
        });
        return true;
    });
    popup->show_and_focus();
    popups_[s.label] = std::move(popup);
}

platform::WebWindow* Windows::popup(const std::string& label) {
    const auto it = popups_.find(label);
    return it != popups_.end() && it->second->alive() ? it->second.get() : nullptr;
}

std::filesystem::path Windows::state_file() const {
    return env_.config_folder / kWindowStateFile;
}

void Windows::save_state() {
    WindowStates states = load_window_states(state_file());
    const auto keep = [&states](const platform::WebWindow* window) {
        if (!window) return;
        if (auto g = window->geometry()) states[window->label()] = *g;
    };
    keep(main());
    for (const auto& [label, window] : popups_) keep(window->alive() ? window.get() : nullptr);
    save_window_states(state_file(), states);
}

}  // namespace vt::shell
