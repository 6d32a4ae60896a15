#pragma once
// Reading the small text files of /proc, /sys and /etc for the hardware inventory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engine::detail {

// The whole file when it is readable and no longer than the cap (the files of /proc report a
// size of 0, so the cap is checked while reading); nothing otherwise.
std::optional<std::string> read_small_file(const std::filesystem::path& file,
                                           std::size_t cap = 4 << 20);

// The lines of a text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace vt::engine::detail
