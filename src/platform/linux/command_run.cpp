#include "platform/command_run.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/os_error.h"
#include "platform/linux/child_exec.h"

namespace vt::platform {
namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

core::Result<Pipe> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return core::os_failure(errno);
    return Pipe{Fd(ends[0]), Fd(ends[1])};
}

// Between fork and exec only async-signal-safe calls. A failure is written to `report` as an
// errno value and the child ends.
[[noreturn]] void become_child(pid_t parent, int out, int err, int report, const char* folder,
                               const char* program, char* const* argv) {
    ::setpgid(0, 0);
    // The shell goes when the thread that waits for it goes (the program ending); what the
    // shell started is killed at the limit instead.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // Signals back to their defaults, unblocked, as a shell started from a terminal has them:
    // an ignored signal would be handed on through exec (`yes | head` needs SIGPIPE).
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    linux_detail::exec_child(out, err, report, folder, program, argv);
}

// The started shell; killed with its whole group and reaped on every way out that has not
// reaped it already.
class Shell {
public:
    explicit Shell(pid_t pid) : pid_(pid) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell() {
        if (pid_ > 0) {
            kill_group();
            (void)reap();
        }
    }
    pid_t pid() const { return pid_; }
    // The group keeps the shell's id while the shell is unreaped, so the id names our group.
    void kill_group() { ::kill(-pid_, SIGKILL); }
    // Waits for the shell and answers its exit code as a shell reports it.
    int reap() {
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &status, 0);
        } while (got < 0 && errno == EINTR);
        pid_ = -1;
        if (got < 0) return 127;
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WEXITSTATUS(status);
    }

private:
    pid_t pid_;
};

void keep(CapturedStream& stream, const char* bytes, std::size_t size, std::size_t cap) {
    stream.total += size;
    if (stream.kept.size() < cap)
        stream.kept.append(bytes, std::min(size, cap - stream.kept.size()));
}

// Runs `program` with `args` (argv[0] included) in its own process group, both outputs read as
// they come, until it has ended or the limit has passed.
core::Result<ShellOutcome> run_captured(const std::string& program, std::vector<std::string> args,
                                        const std::filesystem::path& working_folder,
                                        std::chrono::milliseconds limit, std::size_t keep_bytes) {
    const auto deadline = std::chrono::steady_clock::now() + limit;

    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string folder = working_folder.string();
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return core::os_failure(errno);
    if (pid == 0)
        become_child(parent, out->write.get(), err->write.get(), report->write.get(),
                     folder.c_str(), program.c_str(), argv.data());
    // Also here, so the group exists before anything could signal it.
    ::setpgid(pid, pid);
    Shell shell(pid);
    out->write.reset();
    err->write.reset();
    report->write.reset();

    int start_error = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &start_error, sizeof start_error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof start_error) return core::os_failure(start_error);

    // Readable once the shell has exited; the shell stays unreaped until the end, so its id
    // cannot be reused while the group is signalled.
    Fd exited(int(::syscall(SYS_pidfd_open, pid, 0)));
    if (exited.get() < 0) return core::os_failure(errno);

    ShellOutcome outcome;
    std::vector<char> chunk(64 * 1024);
    bool shell_exited = false;
    for (;;) {
        std::array<pollfd, 3> watch{{{out->read.get(), POLLIN, 0},
                                     {err->read.get(), POLLIN, 0},
                                     {shell_exited ? -1 : exited.get(), POLLIN, 0}}};
        if (out->read.get() < 0 && err->read.get() < 0 && shell_exited) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            shell.kill_group();
            (void)shell.reap();
            return ShellOutcome{};
        }
        const int ready =
            ::poll(watch.data(), watch.size(), int(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR) return core::os_failure(errno);
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(watch[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Fd& source = i == 0 ? out->read : err->read;
            const ssize_t n = ::read(source.get(), chunk.data(), chunk.size());
            if (n > 0)
                keep(i == 0 ? outcome.out : outcome.err, chunk.data(), std::size_t(n), keep_bytes);
            else if (n == 0 || errno != EINTR)
                source.reset();
        }
        if (watch[2].revents) shell_exited = true;
    }
    outcome.code = shell.reap();
    return outcome;
}

}  // namespace

core::Result<ShellOutcome> run_shell_command(const ShellCommand& request) {
    return run_captured("/bin/sh", {"sh", "-c", request.command}, request.folder, request.limit,
                        request.keep);
}

core::Result<ShellOutcome> run_program(const ProgramRun& request) {
    std::vector<std::string> args{request.program.string()};
    args.insert(args.end(), request.args.begin(), request.args.end());
    return run_captured(request.program.string(), std::move(args), request.folder, request.limit,
                        request.keep);
}

}  // namespace vt::platform
