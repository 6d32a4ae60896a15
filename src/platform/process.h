#pragma once
// Child processes: started with their output going to a file, asked without waiting whether
// they have ended, killed at once and waited for. A child never outlives this program: it is
// killed by the system when the program ends, however it ends.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vt::platform {

// A file opened for writing, truncated, to take a child's standard output and error.
class OutputFile {
public:
    // Creates or truncates the file. Fails with the system's description of the error.
    static core::Result<OutputFile> create(const std::filesystem::path& path);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    int handle() const { return handle_; }

private:
    explicit OutputFile(int handle) : handle_(handle) {}
    int handle_ = -1;
};

struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program itself
    std::filesystem::path working_folder;
};

class ChildProcess {
public:
    // Starts the program with standard input from the null device and standard output and
    // error into `output`. Fails with the system's description of why it could not start.
    static core::Result<ChildProcess> spawn(const ProcessSpec& launch, const OutputFile& output);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child still running.
    ~ChildProcess();

    // Never blocks. True once the process has ended, or when the question itself fails.
    bool has_ended();
    // Kills the process at once (an ended one is fine) and waits for it, with no time limit.
    void kill_and_wait();
    int id() const { return pid_; }

private:
    explicit ChildProcess(int pid) : pid_(pid) {}
    int pid_ = -1;  // -1 once reaped or moved from
};

// Calls `handler` once, on a thread of its own, when the process is asked to end (SIGTERM,
// SIGINT or SIGHUP). Call early in main, before other threads start, so that none of them takes
// those signals instead. For programs without a main loop of their own (the headless harness);
// the windowed program hears them through its UI loop.
void on_termination_request(std::function<void()> handler);

// Ends this process at once, as a kill from outside would (SIGKILL): no handler, no exit steps.
[[noreturn]] void kill_self();

}  // namespace vt::platform
