#pragma once
// The last steps of starting a child, between fork and exec, shared by every way this program
// starts one. Only async-signal-safe calls.

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vt::platform::linux_detail {

// Standard input from the null device, standard output and error onto `out` and `err`, the
// failure report kept on descriptor 3 (closed by a successful exec, so the parent reads its end
// of file), nothing else of this program left open, `folder` as the working folder, then
// `program`. A failure is written to `report` as an errno value and the child ends.
[[noreturn]] inline void exec_child(int out, int err, int report, const char* folder,
                                    const char* program, char* const* argv) {
    int error = 0;
    const int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input < 0 || ::dup2(null_input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        error = errno;
    if (error == 0 && report != 3) {
        if (::dup2(report, 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0) error = errno;
        report = 3;
    }
    if (error == 0) {
        // Nothing else of the host (sockets, files) leaks into the child.
        ::close_range(4, ~0U, 0);
        if (::chdir(folder) != 0) error = errno;
    }
    if (error == 0) {
        ::execv(program, argv);
        error = errno;
    }
    [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace vt::platform::linux_detail
