#pragma once
// Real desktop services for the end-to-end tests, and the small file and process helpers they
// share: a notification server (dunst) on the test's private session bus, and waits that keep
// the program's UI loop turning.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/ui.h"

extern char** environ;

namespace vt::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kPatience = 30s;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text, fs::perms perms = {}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (perms != fs::perms{}) fs::permissions(path, perms, fs::perm_options::add);
}

// Standard output of a short command, or "" when it could not run.
inline std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Turns the program's UI loop while waiting for something outside it, up to the deadline.
template <class F>
bool wait_for(F done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::ui_pump_until([] { return false; }, 100ms);
    }
    return true;
}

// A real notification server on the session bus for as long as the object lives.
class Dunst {
public:
    explicit Dunst(const fs::path& config) {
        std::string program = "dunst", flag = "-config", file = config.string();
        char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
        if (::posix_spawnp(&pid_, "dunst", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Dunst() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Dunst(const Dunst&) = delete;
    Dunst& operator=(const Dunst&) = delete;

    pid_t pid() const { return pid_; }

    bool on_the_bus() const {
        return output_of(
                   "gdbus call --session --dest org.freedesktop.DBus --object-path / "
                   "--method org.freedesktop.DBus.NameHasOwner "
                   "org.freedesktop.Notifications 2>/dev/null")
            .starts_with("(true,)");
    }

    // "appname|summary|body" of every notification in dunst's history, oldest first. Shown
    // notifications are closed first so that they reach the history.
    static std::vector<std::string> history() {
        (void)output_of("dunstctl close-all");
        boost::system::error_code ec;
        const json::value got = json::parse(output_of("dunstctl history"), ec);
        std::vector<std::string> out;
        if (ec) return out;
        const auto* data = got.as_object().if_contains("data");
        if (!data || !data->is_array() || data->as_array().empty()) return out;
        for (const auto& n : data->as_array()[0].as_array()) {
            const auto text = [&](const char* key) {
                return std::string(n.at(key).at("data").as_string());
            };
            out.insert(out.begin(), text("appname") + "|" + text("summary") + "|" + text("body"));
        }
        return out;
    }

private:
    pid_t pid_ = -1;
};

inline fs::path recorder_log(const fs::path& scratch, const std::string& name) {
    return scratch / ("opened-" + name);
}

// Handlers for web links, mail links, phone links, a custom scheme and plain text files, in the
// XDG folders under `scratch`: each appends its arguments, one a line, to a log of its own
// (recorder_log). GIO reads these folders once per process: call before the program starts.
inline void register_recorders(const fs::path& scratch) {
    const fs::path apps = scratch / "data" / "applications";
    std::string defaults = "[Default Applications]\n";
    for (const auto& [name, types] : std::vector<std::pair<std::string, std::string>>{
             {"browser", "x-scheme-handler/http;x-scheme-handler/https;"},
             {"mail", "x-scheme-handler/mailto;"},
             {"custom", "x-scheme-handler/vtcustom;text/plain;x-scheme-handler/tel;"}}) {
        const fs::path script = scratch / ("record-" + name);
        write_file(
            script,
            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + recorder_log(scratch, name).string() + "'\n",
            fs::perms::owner_exec);
        write_file(apps / ("vt-test-" + name + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=Recorder " + name +
                       "\nExec=" + script.string() + " %u\nMimeType=" + types + "\n");
        std::string rest = types;
        for (std::size_t at; (at = rest.find(';')) != std::string::npos; rest.erase(0, at + 1))
            defaults += rest.substr(0, at) + "=vt-test-" + name + ".desktop\n";
    }
    write_file(scratch / "config" / "mimeapps.list", defaults);
}

}  // namespace vt::e2e
