#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"

namespace vt::platform {

std::expected<std::shared_ptr<OpenFile>, OpenFile::Refusal> OpenFile::open(
    const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. O_NOCTTY: a
    // terminal must never become the program's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
                return std::unexpected(Refusal::missing);
            case EACCES:
            case EPERM:
                return std::unexpected(Refusal::denied);
            case ENXIO:  // a socket, or a device with nothing behind it
            case EISDIR:
                return std::unexpected(Refusal::not_regular);
            default:
                return std::unexpected(Refusal::failed);
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::unexpected(Refusal::failed);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(Refusal::not_regular);
    }
    return std::shared_ptr<OpenFile>(new OpenFile(fd, std::uint64_t(st.st_size)));
}

OpenFile::~OpenFile() {
    ::close(fd_);
}

std::filesystem::path OpenFile::real_path() const {
    // A deleted file is nowhere now (the kernel would name it "<path> (deleted)").
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return {};
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
    if (ec || !p.is_absolute()) return {};
    return p;
}

core::Result<std::size_t> OpenFile::read_at(std::uint64_t offset,
                                            std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n =
            ::pread(fd_, into.data() + done, into.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::os_failure(errno);
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

}  // namespace vt::platform
