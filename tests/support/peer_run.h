#pragma once
// Runs a test peer program to its end and hands back what it printed.

#include <cstdio>
#include <optional>
#include <string>

namespace vt::test_support {

// The standard output of `command` (a shell command line), or nothing when it cannot start or
// ends with a failure status.
inline std::optional<std::string> run_peer(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

}  // namespace vt::test_support
