#include "platform/process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/os_error.h"
#include "platform/linux/child_exec.h"

namespace vt::platform {
namespace {

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Between fork and exec only async-signal-safe calls are made. Any failure is written to
// `report` as an errno value and the child ends.
[[noreturn]] void become_child(pid_t parent, int output, int report, const char* folder,
                               const char* program, char* const* argv) {
    // Killed by the system when the parent goes, however it goes. The signal is tied to the
    // thread that forked, which is why every fork happens on the spawning thread below.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    linux_detail::exec_child(output, output, report, folder, program, argv);
}

// The one thread that forks every child. PR_SET_PDEATHSIG fires when the forking *thread*
// ends, and callers run on threads that end with their task (an engine_start returns long
// before its server should stop), so forks happen here, on a thread that lives as long as the
// process. Created on first use and never destroyed: it ends with the process.
class Spawner {
public:
    static Spawner& get() {
        static Spawner* spawner = new Spawner();
        return *spawner;
    }

    // Runs `job` on the spawning thread and waits for it. Any thread.
    void run(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.get();
    }

private:
    Spawner() {
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return !jobs_.empty(); });
                task = std::move(jobs_.front());
                jobs_.pop_front();
            }
            task();
        }
    }

    std::mutex lock_;  // guards jobs_
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> jobs_;
};

}  // namespace

core::Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return core::os_failure(errno);
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close_quietly(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

OutputFile::~OutputFile() {
    close_quietly(handle_);
}

core::Result<ChildProcess> ChildProcess::spawn(const ProcessSpec& launch,
                                               const OutputFile& output) {
    // Everything the child needs is prepared before fork.
    const std::string program = launch.program.string();
    const std::string folder = launch.working_folder.string();
    std::vector<std::string> words;
    words.reserve(launch.args.size() + 1);
    words.push_back(program);
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return core::os_failure(errno);
    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int fork_error = 0;
    Spawner::get().run([&] {
        pid = ::fork();
        if (pid < 0) fork_error = errno;
        if (pid == 0)
            become_child(parent, output.handle(), report[1], folder.c_str(), program.c_str(),
                         argv.data());
    });
    if (pid < 0) {
        close_quietly(report[0]);
        close_quietly(report[1]);
        return core::os_failure(fork_error);
    }

    close_quietly(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close_quietly(report[0]);
    ChildProcess child(pid);
    if (got == sizeof error) {
        child.kill_and_wait();
        return core::os_failure(error);
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_wait();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill_and_wait();
}

bool ChildProcess::has_ended() {
    if (pid_ < 0) return true;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return false;
    if (got == pid_ || (got < 0 && errno == ECHILD)) pid_ = -1;  // reaped: the id is free
    return true;
}

void ChildProcess::kill_and_wait() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void on_termination_request(std::function<void()> handler) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    // Blocked here, so in every thread started after this one; only the waiting thread takes
    // them. Children unblock every signal before exec.
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, handler = std::move(handler)] {
        int taken = 0;
        while (::sigwait(&signals, &taken) != 0) {
        }
        handler();
    }).detach();
}

void kill_self() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

}  // namespace vt::platform
