#pragma once
// Keeping the program up to date: a background check 20 seconds after start-up and every 6
// hours, update_status, update_check and update_now, the events "update-unsigned",
// "update-ready" and "update-refused", and installing a waiting update when the program ends.
//
// A check reads the update feed, downloads the whole package, proves it by its minisign
// signature under the update-signing key and by the signed release manifest, and then holds it
// in memory, ready, until update_now or the end of the program installs it into the per-user
// installation (versions under <data>/app/<version>/, "current" linking to one). A copy from a
// system package checks and proves the same way and leaves installing to the package manager.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "core/runtime.h"
#include "updates/release.h"

namespace vt::updates {

// The downloaded update waiting to be installed.
struct Prepared {
    std::string version;
    std::vector<std::uint8_t> package;  // the release bundle, proved
};

}  // namespace vt::updates

namespace vt {

// The update status and the downloaded update waiting to be installed, each under its own lock;
// the two are never held together.
struct Updates {
    std::mutex status_lock;
    std::optional<std::string> available;
    std::optional<std::string> error;
    std::optional<std::string> warning;
    bool ready = false;
    bool checking = false;

    std::mutex prepared_lock;
    std::optional<updates::Prepared> prepared;
};

}  // namespace vt

namespace vt::updates {

inline constexpr std::string_view kNothingWaiting = "No new version is waiting.";
inline constexpr std::string_view kNotInstalled =
    "This copy of Vellumtide is not installed for updates: it does not run from a per-user "
    "installation. Install the release bundle with its install step to update in place.";
inline constexpr std::string_view kThroughPackageManager =
    "This copy of Vellumtide was installed by the system’s package manager, which also installs "
    "its updates: update Vellumtide there (for example with apt).";
// The feed's key for this build's packages.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

// The updater's configuration. Users get the build's values; tests point every address, key
// and clock at their own.
struct Settings {
    // Update feeds, tried in this order (full addresses of latest.json).
    std::vector<std::string> feeds;
    // Where release manifests are looked up, and the keys and context they are signed with.
    ManifestSources manifests;
    ReleaseKeys keys;
    // The update-signing key: Base64 of the two-line minisign public-key file.
    std::string update_key;
    // A certificate authority file to trust instead of the system's roots (feeds, packages and
    // manifests). Only tests set it.
    std::string ca_file;
    // The background task: the first check after this wait, then one every period, counted from
    // the start of the one before, so that a check that hangs never holds up the next.
    std::chrono::milliseconds first_wait{20'000};
    std::chrono::milliseconds period{6 * 3600 * 1000};
    // Every update request (feed, package, manifest) fails when the server sends nothing for
    // this long: a server that accepts and never answers must not hold a check for ever.
    std::chrono::milliseconds stall_limit{30'000};
    // How long an install waits for another copy's install to end before it gives up.
    std::chrono::milliseconds install_lock_wait{30'000};
    // Called at each step of an install (after each file unpacked and synced, at the switch and
    // the clean-up). Only tests set it, to end the process at chosen points.
    std::function<void()> on_install_step;
    // Seconds since 1970, read when a check decides on a missing manifest.
    std::function<std::int64_t()> clock;
    // The program came with a system package: checks find and prove updates, but the package
    // manager installs them (update_now fails with kThroughPackageManager, the end of the
    // program installs nothing, and a proved package is not kept).
    bool packaged = false;
};

// The build's feeds, manifest origins and keys, and whether this copy came with a system package.
Settings default_settings();

// What the updater reaches. Outlives every check and the background task.
struct Env {
    Updates& state;
    bridge::EventHub& events;
    core::Runtime& runtime;
    Settings settings;
    // The per-user installation's folder of versions (<data>/app).
    std::filesystem::path install_root;
    // Stops the engine server and waits until its process has ended.
    std::function<void()> stop_engine;
    // Starts `program` (the installed new version) again with the present arguments in place
    // of this process, once the command has answered. Unset where nothing can restart.
    std::function<void(std::filesystem::path program)> restart;
    // The version "current" named before update_now switched it, for restart_failed. UI thread.
    std::optional<std::string> switched_from;
};

// update_status, update_check, update_now.
void register_commands(bridge::CommandTable& table, Env& env);

// The background task: the first check after the first wait, then one every period, until the
// runtime stops. The last step of start-up.
void start_background(Env& env);

// Runs the update check to its end (blocking: a thread of its own or the blocking pool).
void run_check(Env& env);

// The status object, keys in their order: the six of the status, then `packaged` (whether the
// package manager installs this copy's updates).
json::object status(Env& env);

// For the program's end, after the engine server has stopped: installs a waiting update without
// starting it. Whatever happens, nothing more is done.
void install_on_exit(Env& env);

// After `restart` could not start the program update_now installed: "current" goes back to the
// version it named before, which the caller can start again instead. Answers that version's
// program, or nothing when there is none to go back to.
std::optional<std::filesystem::path> restart_failed(Env& env);

// A version newer than `running`, comparing dotted numbers (major.minor.patch and any further
// parts), then a release above its pre-releases ("1.7.0-beta.2" < "1.7.0"), pre-release parts
// compared as numbers where both are numbers, else as text; build metadata after "+" ignored,
// a leading "v" allowed. An unreadable offer is never newer.
bool is_newer(std::string_view offered, std::string_view running);

}  // namespace vt::updates
