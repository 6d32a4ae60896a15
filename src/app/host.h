#pragma once
// The composition root: the runtime, the ten state objects in their order, each module's
// environment and the one command table with its dispatcher. The program, the headless harness,
// the tests and the benchmarks all build the host through this class; only the program adds
// windows (app/program.h).

#include <memory>

#include "app/state.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "control/control.h"
#include "core/app_dirs.h"
#include "core/runtime.h"
#include "engine/engine.h"
#include "folders/folders.h"
#include "home/home.h"
#include "lan/lan.h"
#include "mail/mail.h"
#include "mcp/mcp.h"
#include "platform/dialogs.h"
#include "quick/quick.h"
#include "shell/local_files.h"
#include "updates/updates.h"

namespace vt::app {

// Seams for the harness, the tests and the benchmarks. The program leaves every one at its
// default, which is what users get.
struct Settings {
    core::AppDirs dirs = core::user_app_dirs();
    engine::Settings engine;
    mcp::Settings mcp;
    lan::Settings lan;
    control::Settings control;
    home::Settings home;
    mail::Settings mail;
    updates::Settings updates = updates::default_settings();
    unsigned worker_threads = 2;
    unsigned blocking_threads = 4;
};

class Host {
public:
    // `dialogs` may be null (then folder_pick and save_file fail) and must outlive the host.
    explicit Host(Settings settings, platform::Dialogs* dialogs = nullptr);
    // Stops the runtime first, so no task outlives what it reaches.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The table may still be changed (by tests) before the first call is dispatched.
    bridge::CommandTable& table() { return table_; }
    bridge::Dispatcher& dispatcher() { return dispatcher_; }
    bridge::EventHub& events() { return events_; }
    core::Runtime& runtime() { return *runtime_; }
    AppState& state() { return *state_; }
    const core::AppDirs& dirs() const { return settings_.dirs; }
    // What the local-file protocol may serve.
    shell::LocalScope& scope() { return *scope_; }
    // The same, for what may answer requests on other threads while the host goes away.
    std::shared_ptr<shell::LocalScope> shared_scope() { return scope_; }

    folders::Env& folders() { return folders_; }
    engine::Env& engine() { return engine_; }
    mcp::Env& mcp() { return mcp_; }
    local::Env& local() { return local_; }
    lan::Env& lan() { return lan_; }
    control::Env& control() { return control_; }
    home::Env& home() { return home_; }
    mail::Env& mail() { return mail_; }
    // The program fills in the windows and the shortcut service once they exist.
    quick::Env& quick() { return quick_; }
    // The program and the harness say how the program starts again after update_now.
    updates::Env& updates() { return updates_; }

    // The setup step's part of the modules: every granted folder is admitted again to the
    // local-file scope. UI thread.
    void setup();
    // The last step of start-up: the background tasks (the update check 20 seconds later).
    void start_background();
    // The exit steps, in their order: cancel every download, stop the engine server, install a
    // waiting update. Once, after the message loop has ended. Then stop the runtime: when it
    // abandons a task at its deadline, that task may still use the host, so the caller ends the
    // process without destroying it.
    void exit_steps();

private:
    Settings settings_;
    std::unique_ptr<core::Runtime> runtime_;
    std::unique_ptr<AppState> state_;
    bridge::EventHub events_;
    std::shared_ptr<shell::LocalScope> scope_ = std::make_shared<shell::LocalScope>();
    folders::Env folders_;
    engine::Env engine_;
    mcp::Env mcp_;
    local::Env local_;
    lan::Env lan_;
    control::Env control_;
    home::Env home_;
    mail::Env mail_;
    quick::Env quick_;
    updates::Env updates_;
    bridge::CommandTable table_;
    bridge::Dispatcher dispatcher_;
};

}  // namespace vt::app
