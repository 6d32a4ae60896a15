#include "app/program.h"

#include <cstdio>
#include <cstdlib>

#include "core/app_info.h"
#include "platform/desktop_integration.h"
#include "platform/global_shortcut.h"
#include "platform/installation.h"
#include "platform/screen.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/ui.h"
#include "platform/x_session.h"
#include "shell/autostart.h"
#include "shell/web_host.h"

namespace vt::app {
namespace {

constexpr const char* kBackgroundArg = "--background";

}  // namespace

Program::Program(std::vector<std::string> args, Options options)
    : args_(std::move(args)), options_(std::move(options)) {
    for (const auto& arg : args_) {
        background_ = background_ || arg == kBackgroundArg;
        quick_add_ = quick_add_ || arg == platform::kQuickAddArg;
    }
}

bool Program::asks_for_quick_add(const std::vector<std::string>& args) {
    for (const auto& arg : args)
        if (arg == platform::kQuickAddArg) return true;
    return false;
}

Program::~Program() {
    *alive_ = false;
    // The shortcut's handler reaches the windows: release the keys first. Without windows the
    // module sees none (window_exists answers false).
    if (host_) host_->quick().shortcuts = nullptr;
    shortcuts_.reset();
    tray_.reset();
    windows_.reset();
    host_.reset();  // stops the runtime
}

bool Program::start() {
    // Without its display the program cannot go on: it ends through its exit steps, as after
    // Quit.
    platform::on_display_lost([this, alive = alive_](platform::DisplayLoss loss) {
        if (loss == platform::DisplayLoss::Toolkit) end_without_display();
        core::post_to_ui([this, alive] {
            if (*alive) quit();
        });
    });
    // Single instance first: a second launch hands over its arguments (a deep link, perhaps) and
    // ends here.
    auto instance =
        platform::SingleInstance::acquire(std::string(core::kIdentifier), args_,
                                          [this, alive = alive_](std::vector<std::string> args) {
                                              if (!*alive || !windows_) return;
                                              // The desktop's own keybinding for the shortcut:
                                              // its press, not a visit to the main window.
                                              if (asks_for_quick_add(args))
                                                  return quick::toggle_box(host_->quick());
                                              if (!windows_->follow_links(args))
                                                  windows_->open_main();
                                          });
    if (!instance) {
        std::fprintf(stderr, "error while building the Vellumtide desktop app: %s\n",
                     instance.error().text.c_str());
        start_status_ = 1;
        return false;
    }
    instance_ = std::move(*instance);
    if (!instance_) return false;
    platform::ensure_desktop_integration();

    dialogs_ = platform::make_system_dialogs();
    Settings settings;
    if (options_.customise_settings) options_.customise_settings(settings);
    host_ = std::make_unique<Host>(std::move(settings), dialogs_.get());
    if (options_.customise_table) options_.customise_table(host_->table());
    AppState& state = host_->state();
    shell::install_web_host({
        .dispatcher = host_->dispatcher(),
        .events = host_->events(),
        .scope = host_->shared_scope(),
        .access = state.access,
        .open_popup = [this](const std::string& address) { windows_->open_popup(address); },
        .dialogs = dialogs_.get(),
        .mock_capture_devices = options_.mock_capture_devices,
    });

    // The setup step: both windows hidden, the granted folders admitted to the scope.
    windows_ = std::make_unique<shell::Windows>(shell::WindowsEnv{
        .runtime = host_->runtime(),
        .config_folder = host_->dirs().config,
        // Started for the quick-add box (the desktop's keybinding while the program was not
        // running): the box, not the main window.
        .mode = background_ || quick_add_ ? shell::StartMode::Background : shell::StartMode::Shown,
        .background = state.background,
        .links = state.links,
        .events = host_->events(),
    });
    wire_quick_add();
    tray_ = platform::Tray::create({
        .open = [this] { windows_->open_main(); },
        .toggle_start = shell::toggle_start_at_sign_in,
        .quit = [this] { quit(); },
        .is_start_enabled = shell::start_at_sign_in_mark,
    });
    // update_now ends the run and starts the installed version with the same arguments.
    host_->updates().restart = [this](std::filesystem::path program) {
        restart_with_ = std::move(program);
        quit();
    };
    host_->setup();
    // The link this launch was started with, if any.
    windows_->follow_links(args_);
    host_->start_background();
    if (quick_add_) quick::toggle_box(host_->quick());
    return true;
}

void Program::wire_quick_add() {
    shortcuts_ = platform::make_global_shortcuts();
    quick::Env& quick = host_->quick();
    quick.shortcuts = shortcuts_.get();
    quick.window_exists = [this](std::string_view label) {
        if (!windows_) return false;
        if (label == quick::kMainLabel) return windows_->main() != nullptr;
        if (label == quick::kBoxLabel) return windows_->quick_add() != nullptr;
        return false;
    };
    quick.box_visible = [this] { return windows_->quick_add()->visible(); };
    quick.hide_box = [this] { windows_->quick_add()->hide(); };
    quick.show_box = [this](std::optional<quick::BoxPlace> place) {
        platform::WebWindow* box = windows_->quick_add();
        if (place)
            box->move_to(place->x, place->y);
        else
            box->centre();
        box->show_and_focus();
    };
    quick.pointer_work_area = [] { return platform::pointer_work_area(); };
}

int Program::run() {
    platform::on_session_end([this] { quit(); });
    platform::ui_run();
    // A second launch from now on starts afresh rather than handing over to a loop that has
    // ended.
    instance_.reset();
    platform::ui_settle();
    // A display that has gone tells nothing true of where the windows were.
    if (!platform::display_lost()) windows_->save_state();
    const core::Stopped stopped = finish();
    // A task still running would outlive what it uses, and the toolkit cannot take its windows
    // down without its display: end here, without destructors.
    if (stopped == core::Stopped::Abandoned || platform::display_lost()) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}

core::Stopped Program::finish() {
    if (finished_) return *finished_;
    finished_ = core::Stopped::Clean;
    host_->exit_steps();
    finished_ = host_->runtime().stop();
    if (restart_with_) {
        std::fflush(stdout);
        const core::Failure failure = platform::restart_as(*restart_with_, args_);
        std::fprintf(stderr, "Vellumtide: %s\n", failure.text.c_str());
        // The version that ran until now is still on disk: "current" goes back to it and it
        // starts again in place of the one that could not.
        if (const auto before = updates::restart_failed(host_->updates())) {
            const core::Failure again = platform::restart_as(*before, args_);
            std::fprintf(stderr, "Vellumtide: %s\n", again.text.c_str());
        }
    }
    return *finished_;
}

void Program::end_without_display() {
    // Called from inside the toolkit, which cannot go on and must not be returned to: the exit
    // steps run here, then the process ends as the run would have.
    instance_.reset();
    (void)finish();
    std::fflush(stdout);
    std::_Exit(0);
}

void Program::quit() {
    platform::ui_quit();
}

int run(int argc, char** argv) {
    // Answered before any display or file is opened: the updater asks a new version this to
    // prove that it starts.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", std::string(core::running_version()).c_str());
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto ui = platform::ui_init(&argc, &argv); !ui) {
        // No display: the application cannot be built.
        std::fprintf(stderr, "error while building the Vellumtide desktop app: %s\n",
                     ui.error().text.c_str());
        return 1;
    }
    Program program(std::move(args));
    if (!program.start()) return program.start_status();
    return program.run();
}

}  // namespace vt::app
