/*
 * Builds the host from the bottom up: settings, runtime and state objects first, then the module
 * environments that refer to them, then the command table and its dispatcher. Modules reach one
 * another through hooks handed over here, such as the scope calls for folders and the engine stop
 * for updates. After construction the caller runs setup(), start_background() and, once the
 * message loop has ended, exit_steps().
 */
#include "app/host.h"

#include "app/commands.h"
#include "bridge/event_commands.h"
#include "platform/mdns.h"
#include "shell/autostart.h"
#include "shell/desktop_commands.h"
#include "shell/policy.h"

namespace vt::app {

// Members are initialised in their declaration order, and the parameter is moved from at once, so
// everything after it reads settings_.
Host::Host(Settings settings, platform::Dialogs* dialogs)
    : settings_(std::move(settings)),
      runtime_(
          std::make_unique<core::Runtime>(settings_.worker_threads, settings_.blocking_threads)),
      // The ten state objects, created empty in their fixed order (member order of AppState).
      state_(std::make_unique<AppState>()),
      folders_{.data_folder = settings_.dirs.config,
               .runtime = *runtime_,
               .dialogs = dialogs,
               .allow_in_scope = [this](const std::filesystem::path& p) { scope_->allow(p); },
               .forbid_in_scope = [this](const std::filesystem::path& p) { scope_->forbid(p); }},
      engine_{state_->engine, *runtime_, settings_.dirs.data, settings_.engine},
      mcp_{state_->mcp, events_, *runtime_, settings_.mcp},
      local_{state_->local, *runtime_},
      // Advertised through the system's mDNS responder.
      lan_{state_->lan, events_, *runtime_, settings_.lan,
           [](const platform::ServiceAdvert& advert, auto changed) {
               return platform::Advertisement::publish(advert, std::move(changed));
           }},
      control_{*runtime_, settings_.dirs.config, settings_.control},
      home_{*runtime_, settings_.home},
      mail_{state_->mail, events_, *runtime_, settings_.mail},
      quick_{state_->quick, events_},
      updates_{.state = state_->updates,
               .events = events_,
               .runtime = *runtime_,
               .settings = settings_.updates,
               .install_root = settings_.dirs.data / "app",
               .stop_engine = [this] { engine::stop_server(engine_); }},
      dispatcher_(table_, *runtime_) {
    bridge::register_event_commands(table_, events_);
    register_desktop_info(table_, settings_.engine.port);
    folders::register_commands(table_, folders_);
    engine::register_commands(table_, engine_);
    mcp::register_commands(table_, mcp_);
    local::register_commands(table_, local_);
    lan::register_commands(table_, lan_);
    control::register_commands(table_, control_);
    home::register_commands(table_, home_);
    mail::register_commands(table_, mail_);
    shell::register_desktop_commands(table_);
    quick::register_commands(table_, quick_);
    updates::register_commands(table_, updates_);
    shell::register_autostart_commands(table_);
    shell::register_policy_commands(table_, state_->background, state_->links, state_->access);
    // Has to stay below the registrations above: it binds whatever is unbound at this moment, so a
    // module registered later would find its commands already taken.
    register_placeholders(table_);
}

Host::~Host() {
    // Left to member order, the runtime would go after the environments and the dispatcher, since
    // it is declared before them. After a normal run Program::finish() has already stopped it, so
    // this is a second stop.
    runtime_->stop();
}

void Host::setup() {
    folders::admit_granted_folders(folders_);
}

void Host::start_background() {
    // Program::start() sets updates_.restart before it calls this.
    updates::start_background(updates_);
}

void Host::exit_steps() {
    // Downloads end first, so that nothing holds the runtime's stop past its deadline.
    engine::cancel_all_downloads(state_->engine);
    local::cancel_all(state_->local);
    engine::stop_server(engine_);
    // The engine server has been told to stop by now; the updater also holds its own stop_engine
    // hook for it.
    updates::install_on_exit(updates_);
}

}  // namespace vt::app
