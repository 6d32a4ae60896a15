/*
 * Wraps the POSIX calls for listing folders, reading whole files and creating, replacing or
 * renaming them, handing errno back as std::error_code. Descriptors sit in Fd and directory
 * streams in Listing::Impl, so early returns close them. The writers share write_all, which
 * finishes partial writes, and both readers go through read_whole, which enforces the caller's
 * size limit.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/folder_io.h"

namespace vt::platform {
namespace {

// Call it directly after the failing call. In a return statement the code is built before local
// destructors run, so an Fd closing there cannot change it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Rounds down: 5 s and 1,999,999 ns give 5001. Times before 1970 become 0, since the unsigned cast
// would make them huge.
std::uint64_t millis(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 +
           static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

Stamp stamp_from(const struct stat& st) {
    Stamp s;
    s.folder = S_ISDIR(st.st_mode);
    s.size = s.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
    s.modified = millis(st.st_mtim);
    return s;
}

// A file descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, perhaps after the kernel has given it to another
    // file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, answering the close's own error (a write may be reported only there).
    std::error_code close() {
        const int fd = fd_;
        // Cleared first, so the destructor does not close the number again even when this close
        // fails.
        fd_ = -1;
        return ::close(fd) == 0 ? std::error_code() : last_error();
    }

private:
    int fd_;
};

// write may take fewer bytes than offered, so the loop resumes at `done`: if 4 of 10 bytes go out,
// the next call offers 6 from offset 4. An empty span succeeds without a call.
std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code write_to(const std::filesystem::path& path, int flags,
                         std::span<const std::uint8_t> bytes, bool flush) {
    Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666));
    if (fd.get() < 0) return last_error();
    if (auto ec = write_all(fd.get(), bytes)) return ec;
    if (flush && ::fsync(fd.get()) != 0) return last_error();
    return fd.close();
}

}  // namespace

struct Listing::Impl {
    DIR* dir = nullptr;
    ~Impl() {
        if (dir) ::closedir(dir);
    }
};

Listing::Listing(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Listing::Listing(Listing&&) noexcept = default;
Listing& Listing::operator=(Listing&&) noexcept = default;
Listing::~Listing() = default;

std::expected<Listing, std::error_code> Listing::open(const std::filesystem::path& folder) {
    auto impl = std::make_unique<Impl>();
    impl->dir = ::opendir(folder.c_str());
    if (!impl->dir) return std::unexpected(last_error());
    return Listing(std::move(impl));
}

// A null from readdir, at the end of the folder or on an error, ends the listing.
std::optional<Listing::Entry> Listing::next() {
    for (;;) {
        const struct dirent* d = ::readdir(impl_->dir);
        if (!d) return std::nullopt;
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = EntryKind::Other;
        switch (d->d_type) {
            case DT_DIR:
                kind = EntryKind::Folder;
                break;
            case DT_LNK:
                kind = EntryKind::Link;
                break;
            case DT_UNKNOWN: {
                // Some file systems leave the type out of the listing: ask for it.
                struct stat st;
                // Not following links keeps this answer in line with DT_LNK: a link to a folder is
                // a Link, not a Folder.
                if (::fstatat(::dirfd(impl_->dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;  // gone already: an entry that cannot be read
                kind = S_ISDIR(st.st_mode)   ? EntryKind::Folder
                       : S_ISLNK(st.st_mode) ? EntryKind::Link
                                             : EntryKind::Other;
                break;
            }
            default:
                break;
        }
        // The name is copied because the next readdir may overwrite the dirent it points into.
        return Entry{std::string(name), kind};
    }
}

// Looks the name up relative to the open stream, so it still works after the folder is renamed. A
// link gives its own size and time, whereas stamp_of follows it to the target.
std::optional<Stamp> Listing::stamp(const Entry& entry) const {
    struct stat st;
    if (::fstatat(::dirfd(impl_->dir), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return stamp_from(st);
}

std::expected<Stamp, std::error_code> stamp_of(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return stamp_from(st);
}

// lstat does not follow links, so a link whose target is gone still counts as taken.
bool name_taken(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

const std::error_category& read_fault_category() {
    // One static object, because error categories are compared by address.
    static const struct : std::error_category {
        const char* name() const noexcept override { return "read"; }
        std::string message(int value) const override {
            return value == int(ReadFault::not_a_file) ? "not a regular file" : "file too large";
        }
    } category;
    return category;
}

namespace {

// What read_file and read_file_bytes share: the file read straight into the end of `out`, in
// pieces small enough that zeroing each one before the read fills it stays in the cache.
template <class Out>
std::expected<Out, std::error_code> read_whole(const std::filesystem::path& path,
                                               std::uint64_t limit) {
    constexpr std::size_t kPiece = 1024 * 1024;
    constexpr std::size_t kFirstPiece = 16 * 1024;  // where the size was not known beforehand
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the S_ISREG check then refuses both.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(last_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(make_error_code(ReadFault::not_a_file));
    Out out;
    // The extra byte leaves room for the last read, the one that returns 0, without growing the
    // buffer. The size is only a hint: files under /proc report 0 and still have content.
    if (st.st_size > 0)
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit) + 1));
    for (;;) {
        const std::size_t had = out.size();
        // One byte past the limit may be read, to tell a full file from one too large. With a
        // limit of 10, a 12-byte file stops at 11 bytes and fails, while a 10-byte file reads 0
        // next and is returned.
        const std::uint64_t room = limit + 1 - had;
        const std::size_t spare = out.capacity() > had ? out.capacity() - had : kFirstPiece;
        const std::size_t want = std::min<std::uint64_t>(std::min(spare, kPiece), room);
        out.resize(had + want);
        const ssize_t n = ::read(fd.get(), out.data() + had, want);
        // Cuts off the unfilled tail. After a failed read n is -1 and the size returns to `had`,
        // so a retry after EINTR starts from the same place.
        out.resize(had + std::size_t(std::max<ssize_t>(n, 0)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) return out;
        if (out.size() > limit) return std::unexpected(make_error_code(ReadFault::too_large));
    }
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::uint64_t limit) {
    return read_whole<std::string>(path, limit);
}

std::expected<SharedBytes, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::uint64_t limit) {
    return read_whole<SharedBytes>(path, limit);
}

std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // ENOSYS means the kernel lacks the call, EINVAL that the file system lacks the flag. Other
    // errors are final, including EEXIST for a taken name.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system that cannot refuse to replace: the best it allows is check, then rename.
    if (name_taken(to)) return std::make_error_code(std::errc::file_exists);
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code create_new_file(const std::filesystem::path& path,
                                std::span<const std::uint8_t> bytes) {
    // O_EXCL fails on an existing name, even a dangling link, which is what allows the unlink
    // below.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return last_error();
    std::error_code ec = write_all(fd.get(), bytes);
    // Closes in either case, but an earlier write error takes precedence over the close's.
    if (const auto closed = fd.close(); !ec) ec = closed;
    if (ec) ::unlink(path.c_str());  // ours alone: it did not exist a moment ago
    return ec;
}

std::error_code write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    return write_to(path, O_CREAT | O_TRUNC, bytes, false);
}

// `next` must be on the same file system as `path`, since rename cannot cross between them. Its
// bytes are flushed before the rename, so a crash does not leave `path` naming content that never
// reached the disk. If the write or rename fails, `path` keeps its old content and `next` may
// remain.
std::error_code replace_file(const std::filesystem::path& path, const std::filesystem::path& next,
                             std::span<const std::uint8_t> bytes) {
    if (auto ec = write_to(next, O_CREAT | O_TRUNC, bytes, true)) return ec;
    if (::rename(next.c_str(), path.c_str()) != 0) return last_error();
    // The rename itself lives in the folder: flush it too. A folder that cannot be opened or
    // flushed leaves the new list in place, so this is not reported.
    Fd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return {};
}

std::error_code make_folder(const std::filesystem::path& path) {
    // The umask narrows the mode. The parent must exist, and a name already there is an error,
    // even if it is a folder.
    if (::mkdir(path.c_str(), 0777) != 0) return last_error();
    return {};
}

}  // namespace vt::platform
