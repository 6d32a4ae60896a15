#pragma once
// One program or shell command line run to its end or to a time limit, with its two outputs
// captured.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vt::platform {

struct ShellCommand {
    std::string command;              // given to `/bin/sh -c` as one argument
    std::filesystem::path folder;     // the working folder
    std::chrono::milliseconds limit;  // counted from just before the start
    std::size_t keep = 0;             // bytes kept of each output; the rest is only counted
};

struct CapturedStream {
    std::string kept;         // the first `keep` bytes
    std::uint64_t total = 0;  // every byte the stream carried
};

struct ShellOutcome {
    // The exit code; for a shell ended by a signal, 128 + the signal's number as shells report
    // it. Nothing when the limit stopped the command.
    std::optional<int> code;
    CapturedStream out;
    CapturedStream err;
};

// Runs `/bin/sh -c command` in its own process group with standard input from /dev/null and
// both outputs read as they come, so a chatty command never blocks. The command has ended
// when the shell has exited and both outputs are closed (a background process still holding
// them keeps it running). At the limit the whole process group is killed (SIGKILL), so nothing
// the command started outlives it unless it left the group on purpose (setsid). Blocks the
// calling thread for up to the limit; any thread, several at once. Fails with the system's
// error text when the shell cannot start (e.g. the folder cannot be entered).
core::Result<ShellOutcome> run_shell_command(const ShellCommand& request);

struct ProgramRun {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program itself
    std::filesystem::path folder;
    std::chrono::milliseconds limit;
    std::size_t keep = 0;
};

// The same for one program started directly, with no shell between.
core::Result<ShellOutcome> run_program(const ProgramRun& request);

}  // namespace vt::platform
