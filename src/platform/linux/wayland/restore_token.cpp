/*
 * Keeps one restore token in a small text file, as a single line ending in a newline. Reading and
 * saving both go through the same validity check, so a token that could not be read back is
 * refused before anything on disk changes. Saving makes the folders, fills a sibling file, then
 * renames it into place; descriptors are closed on each early return by a small owning wrapper.
 */
#include "platform/linux/wayland/restore_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os_error.h"

namespace vt::platform::wayland {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongest = 256;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting what close says (a delayed write error shows up here).
    int close() {
        const int r = ::close(fd_);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another open file.
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

// Makes each missing folder of `folder` for the user alone.
core::Result<void> make_folders(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return {};
    // Parents come first: with only /a present, /a/b/c makes /a/b, then /a/b/c. EEXIST below
    // covers a folder that someone else made since the check.
    if (auto made = make_folders(folder.parent_path()); !made) return made;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return core::os_failure(errno);
    return {};
}

}  // namespace

bool valid_restore_token(std::string_view token) {
    if (token.empty() || token.size() > kLongest) return false;
    for (char c : token)
        if (!token_char(c)) return false;
    return true;
}

std::optional<std::string> read_restore_token(const fs::path& file) {
    // O_NONBLOCK keeps a FIFO at this path from blocking the open until a writer comes; the fstat
    // check then turns away whatever is not a regular file.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Room for the longest token, its newline and one byte more: a 300-byte file fills all 258,
    // leaves at least 257 after the newline is cut, and so fails the length check instead of
    // passing as a shortened token.
    char buffer[kLongest + 2];
    std::size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::string_view text(buffer, got);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!valid_restore_token(text)) return std::nullopt;
    return std::string(text);
}

core::Result<void> save_restore_token(const fs::path& file, std::string_view token) {
    if (!valid_restore_token(token)) return core::fail("The portal handed back an unusable token.");
    if (auto made = make_folders(file.parent_path()); !made) return made;
    fs::path next = file;
    next += ".next";
    const std::string text = std::string(token) + "\n";
    {
        Fd fd(::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) return core::os_failure(errno);
        // A leftover sibling keeps its old mode through O_CREAT: set it.
        if (::fchmod(fd.get(), 0600) != 0) return core::os_failure(errno);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Taken before unlink and the closing of the descriptor, which may overwrite
                // errno.
                const int error = errno;
                ::unlink(next.c_str());
                return core::os_failure(error);
            }
            done += static_cast<std::size_t>(n);
        }
        // The data must be on disk before the rename, or a crash could leave the final name on an
        // empty or partial file.
        if (::fsync(fd.get()) != 0 || fd.close() != 0) {
            const int error = errno;
            ::unlink(next.c_str());
            return core::os_failure(error);
        }
    }
    if (::rename(next.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(next.c_str());
        return core::os_failure(error);
    }
    // Syncing the folder makes the rename itself last through a crash. Failure here is ignored,
    // since the new token is already in place.
    Fd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return {};
}

void forget_restore_token(const fs::path& file) {
    ::unlink(file.c_str());
}

}  // namespace vt::platform::wayland
