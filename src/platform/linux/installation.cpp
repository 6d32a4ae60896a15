#include "platform/installation.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "core/app_dirs.h"

namespace vt::platform {
namespace fs = std::filesystem;

std::optional<Installation> running_installation(const fs::path& root) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path folder = self.parent_path();
    if (folder.parent_path() != real_root) return std::nullopt;
    const std::string version = folder.filename().string();
    if (version.empty() || version.front() == '.' || version == "current") return std::nullopt;
    return Installation{real_root, version, self.filename()};
}

fs::path launch_path() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    if (const auto here = running_installation(core::user_app_dirs().data / "app"))
        return here->root / "current" / here->program;
    return self;
}

core::Result<void> switch_current(const fs::path& root, const std::string& version) {
    const fs::path current = root / "current";
    const fs::path fresh = root / (".current." + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove(fresh, ec);
    fs::create_directory_symlink(version, fresh, ec);
    if (!ec) fs::rename(fresh, current, ec);
    if (ec) {
        fs::remove(fresh, ec);
        return core::fail("The new version could not be made the current one: " + ec.message() +
                          ".");
    }
    return {};
}

core::Failure restart_as(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Sockets, the single-instance lock and files of this run do not pass to the new program;
    // standard input, output and error do.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(owned.front().c_str(), argv.data());
    return core::Failure(
        "The new version could not be started: " + std::string(std::strerror(errno)) + ".");
}

}  // namespace vt::platform
