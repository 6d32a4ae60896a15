#pragma once
// A regular file held open for reading slices of it, from any thread. What is decided about a
// file (where it really is, whether it is regular, how large) is decided about the open
// descriptor, so the decision and the reads concern the same file even if the name is swapped
// for another in between.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "core/web.h"

namespace vt::platform {

class OpenFile final : public core::BodyFile {
public:
    enum class Refusal {
        missing,      // no such file
        denied,       // no permission
        not_regular,  // a folder, a device, a pipe, a socket
        failed,       // any other error of the system
    };

    // Opens `path` (links followed) for reading, without blocking on what is not a regular
    // file and without ever reading from it in that case.
    static std::expected<std::shared_ptr<OpenFile>, Refusal> open(
        const std::filesystem::path& path);

    ~OpenFile() override;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }
    // Where the open file is now, absolute with every link resolved; empty if the system
    // cannot say (the file was deleted, for instance).
    std::filesystem::path real_path() const;

    core::Result<std::size_t> read_at(std::uint64_t offset,
                                      std::span<std::uint8_t> into) const override;

private:
    OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

}  // namespace vt::platform
