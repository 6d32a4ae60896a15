/*
 * Builds one run of the program, drives its message loop and takes it through exit. The free
 * function run() starts the toolkit and creates an App; start() claims the single instance, builds
 * the state, the command table and the dispatcher, and then setup() creates the two windows.
 * App::run() stays in the message loop until quit(), then saves the window state and runs the exit
 * steps. Callbacks that may come late carry a copy of alive_ and test it on the UI thread before
 * they touch the App.
 */
#include "shell/app.h"

#include <chrono>
#include <cstdio>

#include <boost/asio/steady_timer.hpp>

#include "core/app_info.h"
#include "engine/engine.h"
#include "folders/folders.h"
#include "platform/dialogs.h"
#include "platform/single_instance.h"
#include "platform/ui.h"
#include "platform/web_window.h"
#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/window_state.h"

namespace vt::shell {
namespace {

// The longest the main window stays hidden waiting for its page; after that it is shown even if
// the page has not finished loading.
constexpr auto kRevealAfter = std::chrono::seconds(4);
constexpr const char* kBackgroundArg = "--background";

platform::WindowSettings main_window_settings() {
    platform::WindowSettings s;
    // Also the key of this window's entry in the window-state file, so a new label would lose the
    // remembered place.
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

// The label and the size repeat kBoxLabel, kBoxWidth and kBoxHeight of the quick-add module, which
// finds and places the box by them; change them together.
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

App::App(std::vector<std::string> args, TestHooks hooks)
    : args_(std::move(args)), hooks_(std::move(hooks)) {}

// The flag falls first, so callbacks still queued for the UI thread do nothing. The windows go
// before the runtime stops, and runtime_ is null when start() ended early.
App::~App() {
    *alive_ = false;
    main_.reset();
    quick_add_.reset();
    if (runtime_) runtime_->stop();
}

bool App::start() {
    // Single instance first: a second launch hands over its arguments and ends here.
    instance_ =
        platform::SingleInstance::acquire(std::string(core::kIdentifier), args_,
                                          [this, alive = alive_](std::vector<std::string> args) {
                                              if (*alive) on_second_launch(std::move(args));
                                          });
    if (!instance_) return false;

    runtime_ = std::make_unique<core::Runtime>();
    // The ten state objects, created empty in their fixed order (member order of AppState).
    state_ = std::make_unique<AppState>();
    context_ = std::make_unique<AppContext>(
        AppContext{*state_, events_, *runtime_, core::user_app_dirs(), scope_});
    dialogs_ = platform::make_system_dialogs();
    context_->dialogs = dialogs_.get();
    exit_steps_.stop_engine_server = [this] { engine::stop_server(*context_); };
    table_ = build_command_table();
    // Runs before the dispatcher is built, so that a test's commands are already in the table.
    if (hooks_.customise_table) hooks_.customise_table(table_);
    dispatcher_ = std::make_unique<bridge::Dispatcher>(table_, *context_, runtime_->worker());

    // Must come before setup(), because a window starts loading its page, and so needs these
    // handlers, as soon as it is created.
    platform::install_web_host({
        .dispatch =
            [this](const std::shared_ptr<bridge::Page>& page, bridge::Invocation invocation,
                   bridge::Reply reply) {
                dispatcher_->dispatch(page, std::move(invocation), std::move(reply));
            },
        .serve_app = [](const platform::WebRequest& request) { return serve_asset(request.path); },
        .serve_file =
            [this](const platform::WebRequest& request) {
                const std::string* range = core::find_header(request.headers, "Range");
                return serve_local_file(
                    scope_, request.path,
                    range ? std::optional<std::string_view>(*range) : std::nullopt, request.method);
            },
        .page_gone = [this](const bridge::Page* page) { events_.forget_page(page); },
    });
    setup();
    return true;
}

void App::setup() {
    for (const auto& arg : args_) background_ = background_ || arg == kBackgroundArg;

    // Starting as true under --background makes both the load handler and the timer believe the
    // window was already revealed, so it stays hidden until something calls reveal_main()
    // directly, such as a second launch.
    shown_ = std::make_shared<std::atomic<bool>>(background_);
    main_ = platform::WebWindow::create(main_window_settings());
    main_->on_load_finished([this, shown = shown_] {
        // exchange returns the old value, so whichever of the page load and the timer comes first
        // sees false and reveals the window; the other sees true and does nothing.
        if (!shown->exchange(true)) reveal_main();
    });
    // Done while the window is still hidden, so it first appears in its remembered place.
    const auto states = load_window_states(window_state_file());
    if (auto it = states.find(main_->label()); it != states.end())
        main_->restore_geometry(it->second);
    main_->on_close_request([this] {
        // Until the program lives in the tray, closing the main window ends it.
        save_window_state();
        quit();
        return true;
    });

    auto timer = std::make_shared<boost::asio::steady_timer>(runtime_->worker(), kRevealAfter);
    // The handler holds the timer itself, since destroying the timer would cancel the wait. It
    // runs on a worker thread, so it only posts; alive is read on the UI thread, where the
    // destructor clears it.
    timer->async_wait([timer, shown = shown_, this, alive = alive_](boost::system::error_code ec) {
        if (ec) return;
        core::post_to_ui([shown, this, alive] {
            if (*alive && !shown->exchange(true)) reveal_main();
        });
    });

    quick_add_ = platform::WebWindow::create(quick_add_window_settings());

    // Every granted folder is admitted again to the local-file scope.
    folders::admit_granted_folders(*context_);
}

void App::reveal_main() {
    if (!main_) return;
    main_->unminimise();
    main_->show_and_focus();
}

// The arguments are dropped, so a second launch reveals the window even if it was given
// --background.
void App::on_second_launch(std::vector<std::string>) {
    reveal_main();
}

std::filesystem::path App::window_state_file() const {
    return context_->dirs.config / kWindowStateFile;
}

// Remembers every window but the quick-add box, which is placed anew each time it opens.
void App::save_window_state() {
    // Starts from the saved entries, so a window that has no geometry to give, such as one already
    // closed, keeps its last one.
    WindowStates states = load_window_states(window_state_file());
    if (main_) {
        if (auto g = main_->geometry()) states[main_->label()] = *g;
    }
    save_window_states(window_state_file(), states);
}

int App::run() {
    platform::on_session_end([this] { quit(); });
    platform::ui_run();
    // Covers the ways out that do not pass through the close handler, such as the end of the
    // session.
    save_window_state();
    // The exit steps, on the UI thread, in their order.
    if (exit_steps_.stop_engine_server) exit_steps_.stop_engine_server();
    if (exit_steps_.install_waiting_update) exit_steps_.install_waiting_update();
    return 0;
}

void App::quit() {
    platform::ui_quit();
}

int run(int argc, char** argv) {
    // Copied without the program's name, and before ui_init, which receives pointers to argc and
    // argv and could change them.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!platform::ui_init(&argc, &argv)) {
        // No display: the application cannot be built.
        std::fputs("error while building the Vellumtide desktop app\n", stderr);
        return 1;
    }
    App app(std::move(args));
    // Handing the arguments to a running instance counts as success, hence exit code 0.
    if (!app.start()) return 0;
    return app.run();
}

}  // namespace vt::shell
