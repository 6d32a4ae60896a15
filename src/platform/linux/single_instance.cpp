// One host per user session: a lock file decides who runs, a Unix socket beside it carries a
// later launch's arguments to the running instance.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include "core/runtime.h"
#include "platform/single_instance.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr guint kReadTimeoutSeconds = 5;
constexpr gsize kMaxHandover = 64 * 1024;

fs::path runtime_folder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path base = runtime && *runtime
                        ? fs::path(runtime)
                        : fs::temp_directory_path() / ("vellumtide-" + std::to_string(getuid()));
    fs::path folder = base / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(base.c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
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

// Sends the arguments to the running instance; answers whether it took them.
bool hand_over(const fs::path& socket_path, const std::vector<std::string>& args) {
    const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
    for (;;) {
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
        GSocketConnection* connection =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
        g_object_unref(address);
        g_object_unref(client);
        if (connection) {
            const std::string data = join_args(args);
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            gboolean ok =
                g_output_stream_write_all(out, data.data(), data.size(), nullptr, nullptr, nullptr);
            g_socket_shutdown(g_socket_connection_get_socket(connection), FALSE, TRUE, nullptr);
            char ack[2] = {};
            gsize got = 0;
            GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
            ok = ok && g_input_stream_read_all(in, ack, 2, &got, nullptr, nullptr) && got == 2;
            g_object_unref(connection);
            return ok;
        }
        // The running instance may still be binding its socket.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

struct SingleInstance::Impl {
    int lock_fd = -1;
    fs::path socket_path;
    GSocketService* service = nullptr;
    Handler on_args;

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

    // Runs on a thread of the socket service; the handler itself runs on the UI thread.
    static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                           gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GSocket* socket = g_socket_connection_get_socket(connection);
        g_socket_set_timeout(socket, kReadTimeoutSeconds);
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        std::string received;
        char buffer[4096];
        for (;;) {
            gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
            if (n <= 0) break;
            received.append(buffer, std::size_t(n));
            if (received.size() > kMaxHandover) return TRUE;
        }
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(out, "ok", 2, nullptr, nullptr, nullptr);
        auto args = split_args(received);
        Handler handler = self->on_args;
        core::post_to_ui([handler, args = std::move(args)]() mutable { handler(std::move(args)); });
        return TRUE;
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& name,
                                                        const std::vector<std::string>& args,
                                                        Handler on_args) {
    const fs::path folder = runtime_folder(name);
    auto impl = std::make_unique<Impl>();
    impl->socket_path = folder / "instance.sock";
    impl->on_args = std::move(on_args);

    const fs::path lock_path = folder / "instance.lock";
    impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (impl->lock_fd >= 0 && ::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // Another instance runs: hand over. If it cannot be reached, it is on its way out;
        // carry on as the running instance once its lock is free.
        if (hand_over(impl->socket_path, args)) return nullptr;
        if (::flock(impl->lock_fd, LOCK_EX) != 0) return nullptr;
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
        g_signal_connect(impl->service, "run", G_CALLBACK(Impl::on_run), impl.get());
        g_socket_service_start(impl->service);
    }
    return std::make_unique<SingleInstance>(std::move(impl));
}

}  // namespace vt::platform
