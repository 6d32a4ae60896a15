// Drives vt::platform::wayland::make_portal_session for the portal test, one command a line on
// stdin, one JSON line on stdout for each:
//
//   open screen|input CONSENT_MS   {"opened":true,"streams":[{"node":..,"x":..,"y":..,"width":..,
//                                  "height":..}],"point":..,"type":..,"pipewire":..}
//                                  or {"failed":"<text>"}
//   frame PATH                     one picture of the first stream as PNG through
//                                  gst-launch-1.0's pipewiresrc on the session's PipeWire
//                                  connection: {"frame":<exit status>}
//   click X Y                      pointer to (X, Y) of the first stream, left button pressed and
//                                  let go: {"clicked":true} or {"failed":..}
//   type TEXT                      each character of TEXT (letters, digits) as its keysym:
//                                  {"typed":true} or {"failed":..}
//   closed                         {"closed":<closed()>}
//   close                          ends the session: {"ended":true}
//
//   portal_peer CONFIG_FOLDER

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "platform/linux/wayland/portal_session.h"

extern char** environ;

namespace {

namespace json = boost::json;
using namespace vt::platform::wayland;

void print(const json::object& line) {
    std::cout << json::serialize(line) << std::endl;
}

void failed(const vt::core::Failure& failure) {
    print({{"failed", failure.text}});
}

// gst-launch-1.0 reading one buffer of `node` over the session's own PipeWire connection, within
// 20 seconds.
int grab_frame(const RemoteSession& session, const std::string& path) {
    const int fd = ::dup(session.pipewire_fd());  // without close-on-exec: the child's
    if (fd < 0) return -1;
    const std::string fd_arg = "fd=" + std::to_string(fd);
    const std::string path_arg = "path=" + std::to_string(session.streams().front().node_id);
    const std::string location = "location=" + path;
    const char* argv[] = {"gst-launch-1.0",
                          "-q",
                          "pipewiresrc",
                          fd_arg.c_str(),
                          path_arg.c_str(),
                          "num-buffers=1",
                          "!",
                          "videoconvert",
                          "!",
                          "pngenc",
                          "!",
                          "filesink",
                          location.c_str(),
                          nullptr};
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ);
    ::close(fd);
    if (spawned != 0) return -1;
    // The child's end is an event on its pidfd: waited for, at most 20 s.
    int status = 0;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    pollfd ended{pidfd, POLLIN, 0};
    const bool in_time = pidfd >= 0 && ::poll(&ended, 1, 20000) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!in_time) ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    if (!in_time) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: portal_peer CONFIG_FOLDER\n";
        return 2;
    }
    std::unique_ptr<RemoteSession> session;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "open") {
            std::string kind;
            long consent_ms = 0;
            in >> kind >> consent_ms;
            session.reset();
            PortalOptions options;
            options.config_folder = argv[1];
            options.input = kind == "input" ? PortalInput::PointerAndKeys : PortalInput::None;
            options.consent_limit = std::chrono::milliseconds(consent_ms);
            auto made = make_portal_session(options);
            if (!made) {
                failed(made.error());
                continue;
            }
            session = std::move(*made);
            json::array streams;
            for (const RemoteStream& s : session->streams())
                streams.push_back(json::object{{"node", s.node_id},
                                               {"x", s.x},
                                               {"y", s.y},
                                               {"width", s.width},
                                               {"height", s.height}});
            print({{"opened", true},
                   {"streams", streams},
                   {"point", session->can_point()},
                   {"type", session->can_type()},
                   {"pipewire", session->pipewire_fd() >= 0}});
        } else if (!session && command != "close") {
            print({{"failed", "no session"}});
        } else if (command == "frame") {
            std::string path;
            in >> path;
            print({{"frame", grab_frame(*session, path)}});
        } else if (command == "click") {
            double x = 0, y = 0;
            in >> x >> y;
            const RemoteStream& stream = session->streams().front();
            auto done = session->pointer_motion_absolute(stream, x, y);
            if (done) done = session->pointer_button(kButtonLeft, true);
            if (done) done = session->pointer_button(kButtonLeft, false);
            if (!done)
                failed(done.error());
            else
                print({{"clicked", true}});
        } else if (command == "type") {
            std::string text;
            in >> text;
            vt::core::Result<void> done;
            for (char c : text) {
                // Latin letters and digits are their own keysyms.
                const auto keysym = static_cast<std::uint32_t>(static_cast<unsigned char>(c));
                if (done) done = session->keyboard_keysym(keysym, true);
                if (done) done = session->keyboard_keysym(keysym, false);
            }
            if (!done)
                failed(done.error());
            else
                print({{"typed", true}});
        } else if (command == "closed") {
            print({{"closed", session->closed()}});
        } else if (command == "close") {
            session.reset();
            print({{"ended", true}});
        } else {
            print({{"failed", "unknown command " + command}});
        }
    }
    return 0;
}
