// One host per user session: a lock file decides who runs, a Unix socket beside it carries a
// later launch's arguments to the running instance. Both live in a folder only this user can
// change, and arguments go only to a listener of this user's own.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include "core/os_error.h"
#include "core/runtime.h"
#include "platform/single_instance.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

constexpr auto kConnectPatience = std::chrono::seconds(5);
// How long a launch that cannot reach the running instance waits for that instance to end
// (it is on its way out, or hung) before it gives up.
constexpr auto kLockPatience = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr guint kReadTimeoutSeconds = 5;
// The command line handed over, its arguments joined by NUL bytes. A deep link is a few hundred
// bytes; this leaves room for any real one.
constexpr gsize kMaxHandover = 64 * 1024;
// The running instance's two-byte answers.
constexpr char kTaken[] = "ok";
constexpr char kRefused[] = "no";

// Makes `folder` if it is missing and answers whether it is fit to hold the lock and the
// socket: a real folder (not a link), owned by this user, that no one else may change.
core::Result<void> private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return core::os_failure(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return core::os_failure(errno);
    if (!S_ISDIR(st.st_mode)) return core::fail(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        return core::fail(folder.string() + " belongs to another user (uid " +
                          std::to_string(st.st_uid) + ")");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return core::fail(folder.string() + " can be changed by other users");
    return {};
}

core::Result<fs::path> runtime_folder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path base = runtime && *runtime ? fs::path(runtime)
                                              : fs::temp_directory_path() /
                                                    ("vellumtide-" + std::to_string(::geteuid()));
    const fs::path folder = base / name;
    for (const fs::path& level : {base, folder}) {
        if (auto fit = private_folder(level); !fit)
            return core::fail("the single-instance folder " + fit.error().text +
                              ", so it is not used: remove it or set XDG_RUNTIME_DIR to a folder "
                              "of your own");
    }
    return folder;
}

std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += a;
        out.push_back('\0');
    }
    return out;
}

std::vector<std::string> split_args(const std::string& data) {
    std::vector<std::string> args;
    std::string current;
    for (char c : data) {
        if (c == '\0') {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return args;
}

// The user id of the process that listens on the other end of `connection`.
core::Result<uid_t> peer_user(GSocketConnection* connection) {
    GError* error = nullptr;
    GCredentials* credentials =
        g_socket_get_credentials(g_socket_connection_get_socket(connection), &error);
    uid_t uid = uid_t(-1);
    if (credentials) uid = g_credentials_get_unix_user(credentials, &error);
    g_clear_object(&credentials);
    if (error) {
        core::Failure failure(error->message);
        g_error_free(error);
        return std::unexpected(failure);
    }
    return uid;
}

// Sends the arguments to the running instance. Answers true when it took them, false when it
// could not be reached or did not answer, and a failure when they must not or cannot be handed
// over at all.
core::Result<bool> hand_over(const fs::path& socket_path, const std::vector<std::string>& args) {
    const std::string data = join_args(args);
    if (data.size() > kMaxHandover)
        return core::fail("the command line is longer than the running Vellumtide takes (" +
                          std::to_string(kMaxHandover / 1024) + " KiB)");
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
        GSocketConnection* connection =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
        g_object_unref(address);
        g_object_unref(client);
        if (connection) {
            const auto peer = peer_user(connection);
            if (!peer || *peer != ::geteuid()) {
                g_object_unref(connection);
                return core::fail(peer ? socket_path.string() + " is held by another user (uid " +
                                             std::to_string(*peer) +
                                             "), so the command line is not handed to it"
                                       : "could not tell who listens on " + socket_path.string() +
                                             ": " + peer.error().text);
            }
            // A hung instance must not hang this launch too.
            g_socket_set_timeout(g_socket_connection_get_socket(connection), kReadTimeoutSeconds);
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            gboolean ok =
                g_output_stream_write_all(out, data.data(), data.size(), nullptr, nullptr, nullptr);
            g_socket_shutdown(g_socket_connection_get_socket(connection), FALSE, TRUE, nullptr);
            char answer[2] = {};
            gsize got = 0;
            GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
            ok = ok && g_input_stream_read_all(in, answer, 2, &got, nullptr, nullptr) && got == 2;
            g_object_unref(connection);
            if (ok && std::string_view(answer, 2) == kRefused)
                return core::fail("the running Vellumtide refused the command line");
            return ok && std::string_view(answer, 2) == kTaken;
        }
        // The running instance may still be binding its socket.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
}

// Takes the lock once its holder lets go, within kLockPatience.
bool wait_for_lock(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
    return true;
}

// What the socket service's threads use. It belongs to the service (freed when the service is
// finalised), and each running hand-over holds the service, so a hand-over still being read
// when the SingleInstance goes away keeps it.
struct Listener {
    SingleInstance::Handler on_args;

    // Runs on a thread of the socket service; the handler itself runs on the UI thread.
    static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                           gpointer data) {
        const auto* self = static_cast<const Listener*>(data);
        GSocket* socket = g_socket_connection_get_socket(connection);
        g_socket_set_timeout(socket, kReadTimeoutSeconds);
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        std::string received;
        char buffer[4096];
        for (;;) {
            gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
            if (n <= 0) break;
            received.append(buffer, std::size_t(n));
            if (received.size() > kMaxHandover) {
                g_output_stream_write_all(out, kRefused, 2, nullptr, nullptr, nullptr);
                return TRUE;
            }
        }
        g_output_stream_write_all(out, kTaken, 2, nullptr, nullptr, nullptr);
        auto args = split_args(received);
        core::post_to_ui([handler = self->on_args, args = std::move(args)]() mutable {
            handler(std::move(args));
        });
        return TRUE;
    }

    static void forget(gpointer data, GClosure*) { delete static_cast<Listener*>(data); }
};

}  // namespace

struct SingleInstance::Impl {
    int lock_fd = -1;
    fs::path socket_path;
    GSocketService* service = nullptr;

    ~Impl() {
        if (service) {
            g_socket_service_stop(service);
            g_socket_listener_close(G_SOCKET_LISTENER(service));
            g_object_unref(service);
            std::error_code ec;
            fs::remove(socket_path, ec);
        }
        if (lock_fd >= 0) ::close(lock_fd);
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

core::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::string& name, const std::vector<std::string>& args, Handler on_args) {
    auto folder = runtime_folder(name);
    if (!folder) return std::unexpected(folder.error());
    auto impl = std::make_unique<Impl>();
    impl->socket_path = *folder / "instance.sock";

    const fs::path lock_path = *folder / "instance.lock";
    impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (impl->lock_fd >= 0 && ::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // Another instance runs: hand over. If it cannot be reached, it is on its way out;
        // carry on as the running instance once its lock is free.
        auto handed = hand_over(impl->socket_path, args);
        if (!handed) return std::unexpected(handed.error());
        if (*handed) return nullptr;
        if (!wait_for_lock(impl->lock_fd))
            return core::fail("another Vellumtide holds " + lock_path.string() +
                              " but does not answer on " + impl->socket_path.string());
    }

    std::error_code ec;
    fs::remove(impl->socket_path, ec);
    impl->service = g_threaded_socket_service_new(2);
    GSocketAddress* address = g_unix_socket_address_new(impl->socket_path.c_str());
    const gboolean bound = g_socket_listener_add_address(
        G_SOCKET_LISTENER(impl->service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
        nullptr, nullptr, nullptr);
    g_object_unref(address);
    if (bound) {
        g_signal_connect_data(impl->service, "run", G_CALLBACK(Listener::on_run),
                              new Listener{std::move(on_args)}, Listener::forget, GConnectFlags(0));
        g_socket_service_start(impl->service);
    }
    return std::make_unique<SingleInstance>(std::move(impl));
}

}  // namespace vt::platform
