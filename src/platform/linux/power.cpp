// logind's Manager and Session interfaces over a private connection to the system bus (GIO's
// GDBus, synchronous calls). A shared bus connection would end the whole program when the bus
// goes away (GDBus's exit-on-close), and would stay broken after a bus restart.

#include "platform/power.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vt::platform {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// Whether logind is there is a quick question; a refusal or a suspend may first ask polkit,
// which answers at once for a non-interactive request.
constexpr int kAskMs = 2000;
constexpr int kActMs = 5000;

struct Unref {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;
using Reply = std::unique_ptr<GVariant, Unref>;

struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() { g_clear_error(&error); }
};

// "<message> (<D-Bus error name>)": a remote error's own name; a local one's name as GDBus
// encodes it.
std::string describe(GError* error) {
    char* remote = g_dbus_error_get_remote_error(error);
    std::string name;
    if (remote) {
        name = remote;
        g_free(remote);
        g_dbus_error_strip_remote_error(error);
    } else {
        char* encoded = g_dbus_error_encode_gerror(error);
        name = encoded;
        g_free(encoded);
    }
    // Some services end their message with a line break; the text is shown on one line.
    std::string message = error->message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message + " (" + name + ")";
}

core::Result<Connection> system_bus() {
    ErrorBox box;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &box.error);
    if (!address) return core::fail(describe(box.error));
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &box.error);
    g_free(address);
    if (!c) return core::fail(describe(box.error));
    g_dbus_connection_set_exit_on_close(c, FALSE);
    return Connection(c);
}

core::Result<Reply> call(GDBusConnection* bus, const char* path, const char* interface,
                         const char* method, GVariant* args, const GVariantType* answer,
                         int timeout_ms) {
    ErrorBox box;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kLogin, path, interface, method, args, answer,
                                    G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &box.error);
    if (!reply) return core::fail(describe(box.error));
    return Reply(reply);
}

// This program's session: by XDG_SESSION_ID when the session manager set it, else by our pid.
core::Result<std::string> session_path(GDBusConnection* bus) {
    const char* id = std::getenv("XDG_SESSION_ID");
    auto reply =
        id && *id ? call(bus, kManagerPath, kManager, "GetSession", g_variant_new("(s)", id),
                         G_VARIANT_TYPE("(o)"), kActMs)
                  : call(bus, kManagerPath, kManager, "GetSessionByPID",
                         g_variant_new("(u)", guint32(::getpid())), G_VARIANT_TYPE("(o)"), kActMs);
    if (!reply) return std::unexpected(reply.error());
    const char* path = nullptr;
    g_variant_get(reply->get(), "(&o)", &path);
    return std::string(path);
}

}  // namespace

bool power_available() {
    auto bus = system_bus();
    if (!bus) return false;
    return call(bus->get(), kManagerPath, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                kAskMs)
        .has_value();
}

core::Result<void> suspend() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto reply = call(bus->get(), kManagerPath, kManager, "Suspend", g_variant_new("(b)", FALSE),
                      nullptr, kActMs);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

core::Result<void> lock_session() {
    auto bus = system_bus();
    if (!bus) return std::unexpected(bus.error());
    auto path = session_path(bus->get());
    if (!path) return std::unexpected(path.error());
    auto reply = call(bus->get(), path->c_str(), kSession, "Lock", nullptr, nullptr, kActMs);
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace vt::platform
