#include "platform/installation.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/app_dirs.h"
#include "core/os_error.h"
#include "platform/durable.h"

namespace vt::platform {
namespace fs = std::filesystem;

namespace {

// The file this process was started from. The kernel adds " (deleted)" to the link once that
// file is gone (the same version installed again over it); the path it was started from is the
// one that counts here.
std::optional<fs::path> started_from() {
    std::error_code ec;
    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return std::nullopt;
    constexpr std::string_view kDeleted = " (deleted)";
    if (self.ends_with(kDeleted) && !fs::exists(self, ec))
        self.resize(self.size() - kDeleted.size());
    return fs::path(self);
}

}  // namespace

std::optional<SystemPackage> system_package() {
    const auto self = started_from();
    if (!self) return std::nullopt;
    std::ifstream in(self->parent_path() / "system-package");
    if (!in) return std::nullopt;
    // One short line; what follows it, or a line past this, is not read.
    constexpr std::size_t kMaxLine = 4096;
    std::string line(kMaxLine, '\0');
    in.getline(line.data(), std::streamsize(line.size()));
    line.resize(std::char_traits<char>::length(line.c_str()));
    fs::path launcher(line);
    if (!launcher.is_absolute()) launcher = *self;
    return SystemPackage{std::move(launcher)};
}

std::optional<Installation> running_installation(const fs::path& root) {
    const auto self = started_from();
    if (!self) return std::nullopt;
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path folder = self->parent_path();
    if (folder.parent_path() != real_root) return std::nullopt;
    const std::string version = folder.filename().string();
    if (version.empty() || version.front() == '.' || version == "current") return std::nullopt;
    return Installation{real_root, version, self->filename()};
}

fs::path launch_path() {
    const auto self = started_from();
    if (!self) return {};
    if (auto package = system_package()) return std::move(package->launcher);
    if (const auto here = running_installation(core::user_app_dirs().data / "app"))
        return here->root / "current" / here->program;
    return *self;
}

std::optional<std::string> current_version(const fs::path& root) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(root / "current", ec);
    if (ec || target.empty() || target.has_parent_path()) return std::nullopt;
    return target.string();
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
    return sync_path(root);
}

namespace {

// The lock file, opened; -1 with errno set when it cannot be.
int open_lock(const fs::path& root) {
    return ::open((root / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  0600);
}

}  // namespace

core::Result<InstallLock> InstallLock::acquire(const fs::path& root, std::chrono::milliseconds wait,
                                               const std::string& busy_text) {
    const int fd = open_lock(root);
    if (fd < 0) return core::os_failure(errno);
    InstallLock lock(fd);
    // flock has no time limit of its own: ask again until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno != EWOULDBLOCK && errno != EINTR) return core::os_failure(errno);
        if (std::chrono::steady_clock::now() >= deadline) return core::fail(busy_text);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<InstallLock> InstallLock::try_acquire(const fs::path& root) {
    const int fd = open_lock(root);
    if (fd < 0) return std::nullopt;
    InstallLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    return lock;
}

InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

InstallLock::~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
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
