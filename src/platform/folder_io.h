#pragma once
// The file-system calls of the folder commands that the standard library lacks or answers with
// less than they need: listings with each entry's own type, size and time; files created only
// when nothing of the name exists; whole-file writes flushed to disk. linux/folder_io.cpp
// implements them with POSIX calls. Errors are std::error_code in the system category, for
// core::os_error_text. Any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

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

// The whole file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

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
