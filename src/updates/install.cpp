#include "updates/detail/install.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/os_error.h"
#include "engine/engine.h"
#include "platform/command_run.h"
#include "platform/durable.h"

namespace vt::updates::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIncoming = ".incoming-";
// How long the new program gets to answer its version: it opens nothing, so a few seconds is
// already generous on a loaded machine.
constexpr auto kProofLimit = std::chrono::seconds(20);
constexpr std::string_view kBusy =
    "Another copy of Vellumtide is installing an update. Try again when it has finished.";

// The version as a folder name: a version is a single plain name.
bool is_folder_name(std::string_view version) {
    if (version.empty() || version.front() == '.' || version == "current") return false;
    for (const char c : version) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+' || c == '_';
        if (!plain) return false;
    }
    return true;
}

bool same_version(std::string_view a, std::string_view b) {
    return !is_newer(a, b) && !is_newer(b, a);
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// What an interrupted install leaves: its unpacking folder and its copy of the bundle.
void remove_incoming(const fs::path& root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (entry.path().filename().string().starts_with(kIncoming)) remove_quietly(entry.path());
    }
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

core::Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::unique_ptr<std::FILE, FileClose> out(std::fopen(path.c_str(), "wb"));
    if (!out) return core::os_failure(errno);
    std::setvbuf(out.get(), nullptr, _IONBF, 0);  // a failed write shows at fwrite itself
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size())
        return core::os_failure(errno);
    if (std::fclose(out.release()) != 0) return core::os_failure(errno);
    return {};
}

// Starts the new program with "--version" (it answers before opening a display or any file)
// and compares its answer with the version the feed offered.
core::Result<void> prove(const fs::path& program, const std::string& version) {
    auto ran = platform::run_program({.program = program,
                                      .args = {"--version"},
                                      .folder = program.parent_path(),
                                      .limit = kProofLimit,
                                      .keep = 4096});
    const std::string lead = "Version " + version + " was not installed: its program ";
    if (!ran) return core::fail(lead + "does not start (" + ran.error().text + ").");
    if (!ran->code) return core::fail(lead + "did not answer within 20 seconds.");
    std::string said = ran->out.kept;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (*ran->code != 0) {
        std::string why = ran->err.kept.substr(0, ran->err.kept.find('\n'));
        return core::fail(lead + "ended with code " + std::to_string(*ran->code) +
                          (why.empty() ? "" : " (" + why + ")") + ".");
    }
    if (!same_version(said, version))
        return core::fail(lead + "answers version \"" + said.substr(0, 64) + "\".");
    return {};
}

// Versions that stay after an install: the new one, the running one, the one "current" named
// before (until the new one has started once), and any newer than the new one.
bool keep_version(const std::string& name, const std::string& installed,
                  const platform::Installation& here, const std::optional<std::string>& previous) {
    return name == installed || name == here.version || (previous && name == *previous) ||
           is_newer(name, installed);
}

void remove_older_versions(const platform::Installation& here, const std::string& installed,
                           const std::optional<std::string>& previous) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(here.root, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' || name == "current" ||
            keep_version(name, installed, here, previous))
            continue;
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) remove_quietly(entry.path());
    }
}

}  // namespace

core::Result<Installed> install(const platform::Installation& here, const Prepared& update,
                                const Settings& settings) {
    if (!is_folder_name(update.version))
        return core::fail("Version \"" + update.version + "\" cannot be installed: its name is " +
                          "not a plain version.");
    const fs::path& root = here.root;
    auto lock =
        platform::InstallLock::acquire(root, settings.install_lock_wait, std::string(kBusy));
    if (!lock) return std::unexpected(lock.error());
    const auto step = [&] {
        if (settings.on_install_step) settings.on_install_step();
    };
    remove_incoming(root);

    // Another copy may have installed this version, or a newer one, since this one started.
    const std::optional<std::string> previous = platform::current_version(root);
    if (previous && is_folder_name(*previous) && !is_newer(update.version, *previous)) {
        const fs::path there = root / *previous / here.program;
        if (same_version(*previous, update.version) && prove(there, update.version))
            return Installed{there, std::nullopt};
        return core::fail("Vellumtide " + *previous + " is already installed, so " +
                          update.version + " was not installed.");
    }

    if (update.version == here.version)
        return core::fail("Version " + update.version +
                          " is the one running: it was not installed again.");

    const fs::path incoming = root / (std::string(kIncoming) + update.version);
    const fs::path archive = root / (std::string(kIncoming) + update.version + ".tar.gz");
    auto fail = [&](std::string text) -> core::Result<Installed> {
        remove_quietly(archive);
        remove_quietly(incoming);
        return core::fail(std::move(text));
    };
    if (auto written = write_file(archive, update.package); !written)
        return fail("The update could not be written: " + written.error().text);
    step();
    std::error_code ec;
    fs::create_directory(incoming, ec);
    if (ec) return fail("The update could not be unpacked: " + core::os_error_text(ec));
    if (auto unpacked = engine::extract_archive(archive, incoming, core::CancelWatch{}, step);
        !unpacked)
        return fail("The update could not be unpacked: " + unpacked.error().text);
    remove_quietly(archive);
    step();
    const fs::path program = incoming / here.program;
    if (!fs::is_regular_file(fs::symlink_status(program, ec)))
        return fail("The update holds no program named " + here.program.string() + ".");
    if (auto proved = prove(program, update.version); !proved) return fail(proved.error().text);
    step();
    if (auto synced = platform::sync_tree(incoming, step); !synced)
        return fail("The update could not be written: " + synced.error().text);

    // From here the new version is whole on the disk; "current" moves to it last.
    const fs::path target = root / update.version;
    remove_quietly(target);
    fs::rename(incoming, target, ec);
    if (ec) return fail("The update could not be put in place: " + core::os_error_text(ec));
    if (auto synced = platform::sync_path(root); !synced) {
        remove_quietly(target);
        return fail("The update could not be written: " + synced.error().text);
    }
    step();
    if (auto switched = platform::switch_current(root, update.version); !switched) {
        // A switch that happened but could not be synced leaves the new version in place.
        if (platform::current_version(root) != update.version) remove_quietly(target);
        return fail(switched.error().text);
    }
    step();
    remove_older_versions(here, update.version, previous);
    step();
    return Installed{target / here.program,
                     previous && *previous != update.version ? previous : std::nullopt};
}

void roll_back(const platform::Installation& here, const std::string& previous) {
    auto lock =
        platform::InstallLock::acquire(here.root, std::chrono::seconds(5), std::string(kBusy));
    if (!lock) return;
    (void)platform::switch_current(here.root, previous);
}

void tidy(const platform::Installation& here) {
    auto lock = platform::InstallLock::try_acquire(here.root);
    if (!lock) return;
    const auto installed = platform::current_version(here.root);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(here.root, ec)) {
        const std::string name = entry.path().filename().string();
        // Dot names are an install's own: its unpacking folder and bundle, a link being made, the
        // bundle's staging and set-aside folders. "current" may name one of the last for a moment.
        if (name.front() != '.' || name == ".install.lock" || (installed && name == *installed))
            continue;
        remove_quietly(entry.path());
    }
    // The running version has started: what it replaced is no longer needed to fall back on.
    if (installed && *installed == here.version)
        remove_older_versions(here, here.version, std::nullopt);
}

}  // namespace vt::updates::detail
