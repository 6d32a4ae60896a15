#pragma once
// The file-system calls of the folder commands that the standard library lacks or answers with
// less than they need: listings with each entry's own type, size and time; files created only
// when nothing of the name exists; whole-file writes flushed to disk. linux/folder_io.cpp
// implements them with POSIX calls. Errors are std::error_code in the system category, for
// core::os_error_text. Any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/shared_memory.h"

namespace vt::platform {

enum class EntryKind { Folder, Link, Other };

struct Stamp {
    bool folder = false;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // milliseconds since 1970, 0 for earlier times
};

// One folder's entries in the order the file system lists them, "." and ".." left out. Not
// thread-safe; closes the folder when destroyed.
class Listing {
public:
    static std::expected<Listing, std::error_code> open(const std::filesystem::path& folder);
    Listing(Listing&&) noexcept;
    Listing& operator=(Listing&&) noexcept;
    ~Listing();

    struct Entry {
        std::string name;  // the raw bytes of the name
        EntryKind kind;    // of the entry itself: a link is a Link, whatever it points at
    };
    // The next entry, or nothing at the end (or when reading the listing fails).
    std::optional<Entry> next();
    // The entry's own type, size and last write time (links not followed), or nothing when the
    // entry cannot be read any more.
    std::optional<Stamp> stamp(const Entry& entry) const;

    struct Impl;

private:
    explicit Listing(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Type, size and last write time of what `path` names, links followed.
std::expected<Stamp, std::error_code> stamp_of(const std::filesystem::path& path);
// Whether anything, even a dangling link, has this name.
bool name_taken(const std::filesystem::path& path);

// Why read_file refused, beside the system's own errors.
enum class ReadFault {
    not_a_file = 1,  // a folder, a named pipe, a device or a socket
    too_large,       // more than the limit
};
const std::error_category& read_fault_category();
inline std::error_code make_error_code(ReadFault f) {
    return {static_cast<int>(f), read_fault_category()};
}

// The whole of a regular file holding at most `limit` bytes. Opening never blocks (a named pipe
// cannot hold the caller), and at most limit + 1 bytes are read, so a file that grew past the
// limit after its size was checked is refused, not read whole.
std::expected<std::string, std::error_code> read_file(
    const std::filesystem::path& path,
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - 1);
// The same as bytes, read straight into memory a raw answer can be handed over in as it lies.
std::expected<SharedBytes, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::uint64_t limit);

// Renames `from` to `to` only if nothing, not even a dangling link, has the name `to`
// (errc::file_exists otherwise): no check-then-rename window in which a new file is replaced.
std::error_code rename_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path` only if nothing of that name exists (errc::file_exists otherwise) and writes
// `bytes`; a file left incomplete by a failed write is removed.
std::error_code create_new_file(const std::filesystem::path& path,
                                std::span<const std::uint8_t> bytes);
// Creates or truncates `path` and writes `bytes`.
std::error_code write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Writes `bytes` to `next`, flushes it to disk, moves it over `path` and flushes the folder, so
// that a crash or power loss leaves the old content or the new one.
std::error_code replace_file(const std::filesystem::path& path, const std::filesystem::path& next,
                             std::span<const std::uint8_t> bytes);
// One new folder (parents are not created); errc::file_exists when the name is taken.
std::error_code make_folder(const std::filesystem::path& path);

}  // namespace vt::platform

template <>
struct std::is_error_code_enum<vt::platform::ReadFault> : std::true_type {};
