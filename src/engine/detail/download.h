#pragma once
// download_to_part: the one resumable, hashing download of engine archives and model files.
// It fetches one file over HTTPS into a partial file, carries on from the bytes already there,
// hashes the whole file while writing and reports progress at most four times a second. It
// never judges the content and never renames or deletes the partial file: callers do.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/cancel_signal.h"
#include "core/result.h"

namespace vt::engine {

struct DownloadOutcome {
    std::string sha256;  // of the whole file, 64 lowercase hexadecimal characters
    std::uint64_t length = 0;
};

// `done` counts bytes of the file on disk, resumed ones included; `total` is 0 when the answer
// gives no length. Called on the downloading thread.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A certificate authority file to trust instead of the system's roots (tests only).
struct DownloadTrust {
    std::string ca_file;
};

inline constexpr std::string_view kCancelled = "Cancelled.";
inline constexpr std::string_view kLicenceText =
    "Hugging Face asks you to accept this model's licence on its page, then add your Hugging "
    "Face token in Vellumtide.";

// Blocking: runs on the blocking pool. Stops at once when `cancel` fires while it waits for the
// answer or for a block; a block being written is always finished and counted first.
core::Result<DownloadOutcome> download_to_part(const std::string& url,
                                               const std::filesystem::path& part_path,
                                               const std::optional<std::string>& bearer_token,
                                               const core::CancelWatch& cancel,
                                               const Progress& progress,
                                               const DownloadTrust& trust = {});

}  // namespace vt::engine
