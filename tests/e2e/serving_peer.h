#pragma once
// A peer that serves for the length of a test: started with its standard input and output on
// pipes, it prints one JSON line once it is ready and serves until its standard input closes, so
// it ends with this object, or with the test process however that ends.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"

extern char** environ;

namespace vt::e2e {

class ServingPeer {
public:
    // `argv` starts with the program, looked up on PATH.
    ServingPeer(std::vector<std::string> argv, std::chrono::milliseconds deadline) {
        using namespace std::chrono_literals;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // The peer's one line, once it says it is ready.
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (pid_ > 0 && line_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line_.append(buffer, n);
        }
        ::close(out[0]);
    }
    ~ServingPeer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    ServingPeer(const ServingPeer&) = delete;
    ServingPeer& operator=(const ServingPeer&) = delete;

    // The peer's line as a JSON object, or null if it did not start or said something else.
    json::value said() const {
        boost::system::error_code ec;
        json::value v = json::parse(line_, ec);
        return ec || !v.is_object() ? json::value() : v;
    }
    const std::string& line() const { return line_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string line_;
};

}  // namespace vt::e2e
