#pragma once
// Runs a test peer program to its end and hands back what it printed.

#include <cstdio>
#include <optional>
#include <string>

namespace vt::test_support {

// The standard output of `command` (a shell command line), or nothing when it cannot start,
// ends with a failure status or runs past `deadline_seconds` (then it is killed).
inline std::optional<std::string> run_peer(const std::string& command, int deadline_seconds = 120) {
    std::string quoted = "'";
    for (const char ch : command) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    quoted += "'";
    const std::string line =
        "timeout -s KILL " + std::to_string(deadline_seconds) + " sh -c " + quoted;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pclose(pipe) != 0) return std::nullopt;
    return out;
}

}  // namespace vt::test_support
