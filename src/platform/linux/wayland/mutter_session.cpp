// Mutter's remote-desktop session over GDBus. The session is tied to the bus connection that made
// it (Mutter ends it when that connection goes), so it has a private connection of its own,
// independent of the toolkit's shared one.
//
// Signals (the stream's PipeWire node, the session's end, the service leaving the bus) arrive on
// a main context of the session's own, which nothing runs: the session dispatches it itself
// whenever it is used, under its lock, so no thread is kept for it.
//
// Mutter 43 drops the first pointer event and the first key event of a new session (they only
// create its virtual devices): one throwaway of each is sent at the start.

#include "platform/linux/wayland/mutter_session.h"

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace vt::platform::wayland {
namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";

// A single call on a live desktop answers in milliseconds; this bounds a hung compositor.
constexpr int kCallTimeoutMs = 5000;
// From Start to every stream's PipeWire node; a loaded machine takes a second or two.
constexpr auto kStreamPatience = std::chrono::seconds(10);

// RemoteDesktop's SupportedDeviceTypes bits.
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;
// ScreenCast's cursor-mode: the pointer is not drawn into the pictures.
constexpr std::uint32_t kCursorHidden = 0;

constexpr std::uint32_t kShiftL = 0xffe1;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// Whether a call's error means the session (or the whole service) is gone.
bool means_gone(const GError* error) {
    if (error->domain == G_IO_ERROR)
        return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_NOT_CONNECTED;
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
               error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
               error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
               error->code == G_DBUS_ERROR_DISCONNECTED;
    return false;
}

std::string error_text(GError* error) {
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message ? error->message : "";
}

class MutterSession final : public RemoteSession {
public:
    MutterSession() = default;
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    ~MutterSession() override {
        std::lock_guard guard(lock_);
        if (conn_) {
            if (!rd_path_.empty() && !closed_)
                (void)call(kRemoteDesktop, rd_path_.c_str(), kRemoteDesktopSession, "Stop", nullptr,
                           nullptr);
            for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(conn_, id);
            if (closed_handler_) g_signal_handler_disconnect(conn_, closed_handler_);
            g_dbus_connection_close_sync(conn_, nullptr, nullptr);
            g_object_unref(conn_);
        }
        // Whatever the closing queued on the context is dropped with it.
        if (context_) g_main_context_unref(context_);
    }

    core::Result<void> start() {
        std::lock_guard guard(lock_);
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        auto started = start_locked();
        g_main_context_pop_thread_default(context_);
        return started;
    }

    const std::vector<RemoteStream>& streams() const override { return streams_; }
    int pipewire_fd() const override { return -1; }
    bool can_point() const override { return (devices_ & kPointer) != 0; }
    bool can_type() const override { return (devices_ & kKeyboard) != 0; }

    core::Result<void> pointer_motion_absolute(const RemoteStream& stream, double x,
                                               double y) override {
        return notify("NotifyPointerMotionAbsolute",
                      g_variant_new("(sdd)", stream.handle.c_str(), x, y));
    }
    core::Result<void> pointer_button(std::uint32_t button, bool pressed) override {
        return notify("NotifyPointerButton",
                      g_variant_new("(ib)", gint32(button), gboolean(pressed)));
    }
    core::Result<void> pointer_axis_discrete(ScrollAxis axis, std::int32_t steps) override {
        return notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", guint32(axis), steps));
    }
    core::Result<void> keyboard_keysym(std::uint32_t keysym, bool pressed) override {
        return notify("NotifyKeyboardKeysym",
                      g_variant_new("(ub)", guint32(keysym), gboolean(pressed)));
    }

    bool closed() const override {
        std::lock_guard guard(lock_);
        dispatch();
        return closed_;
    }

private:
    core::Result<void> start_locked() {
        GError* raw = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
        if (!address) {
            Error error(raw);
            return core::fail(kNoMutter);
        }
        conn_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw);
        g_free(address);
        if (!conn_) {
            Error error(raw);
            return core::fail(kNoMutter);
        }
        g_dbus_connection_set_exit_on_close(conn_, FALSE);
        closed_handler_ = g_signal_connect(conn_, "closed", G_CALLBACK(on_connection_closed), this);
        watch_service();

        std::vector<std::string> connectors;
        if (auto listed = monitor_connectors(); listed)
            connectors = std::move(*listed);
        else
            return std::unexpected(listed.error());

        auto made = call(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "CreateSession",
                         nullptr, G_VARIANT_TYPE("(o)"));
        if (!made) return std::unexpected(made.error());
        rd_path_ = string_of(made->get(), 0);
        watch(kRemoteDesktop, kRemoteDesktopSession, "Closed", rd_path_.c_str(), on_closed);

        auto id = property(kRemoteDesktop, rd_path_.c_str(), kRemoteDesktopSession, "SessionId");
        if (!id) return std::unexpected(id.error());
        auto types =
            property(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "SupportedDeviceTypes");
        if (types && g_variant_is_of_type(types->get(), G_VARIANT_TYPE_UINT32))
            devices_ = g_variant_get_uint32(types->get());

        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                              g_variant_new_string(g_variant_get_string(id->get(), nullptr)));
        auto cast = call(kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
                         g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"));
        if (!cast) return std::unexpected(cast.error());
        const std::string sc_path = string_of(cast->get(), 0);

        for (const auto& connector : connectors) {
            GVariantBuilder record;
            g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&record, "{sv}", "cursor-mode",
                                  g_variant_new_uint32(kCursorHidden));
            auto stream =
                call(kScreenCast, sc_path.c_str(), kScreenCastSession, "RecordMonitor",
                     g_variant_new("(sa{sv})", connector.c_str(), &record), G_VARIANT_TYPE("(o)"));
            if (!stream) return std::unexpected(stream.error());
            RemoteStream s;
            s.handle = string_of(stream->get(), 0);
            streams_.push_back(std::move(s));
            watch(kScreenCast, kScreenCastStream, "PipeWireStreamAdded",
                  streams_.back().handle.c_str(), on_stream_added);
        }

        auto begun = call(kRemoteDesktop, rd_path_.c_str(), kRemoteDesktopSession, "Start", nullptr,
                          nullptr);
        if (!begun) return std::unexpected(begun.error());
        if (auto nodes = await_nodes(); !nodes) return nodes;
        for (auto& stream : streams_) place(stream);

        // The throwaways: the first of each kind is not delivered. A move by one pixel leaves
        // the pointer about where the user has it.
        if (can_point())
            (void)call_session("NotifyPointerMotionRelative", g_variant_new("(dd)", 1.0, 0.0));
        if (can_type()) {
            (void)call_session("NotifyKeyboardKeysym", g_variant_new("(ub)", kShiftL, TRUE));
            (void)call_session("NotifyKeyboardKeysym", g_variant_new("(ub)", kShiftL, FALSE));
        }
        return {};
    }

    // The connector of each logical monitor's first monitor, from DisplayConfig's current
    // state: (serial, monitors, logical monitors, properties).
    core::Result<std::vector<std::string>> monitor_connectors() {
        auto state = call(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState",
                          nullptr, nullptr);
        if (!state) return std::unexpected(state.error());
        std::vector<std::string> connectors;
        Variant logical(g_variant_get_child_value(state->get(), 2));
        const gsize count = g_variant_n_children(logical.get());
        for (gsize i = 0; i < count; ++i) {
            Variant monitor(g_variant_get_child_value(logical.get(), i));
            Variant members(g_variant_get_child_value(monitor.get(), 5));
            if (g_variant_n_children(members.get()) == 0) continue;
            Variant first(g_variant_get_child_value(members.get(), 0));
            connectors.push_back(string_of(first.get(), 0));
        }
        if (connectors.empty()) return core::fail(kNoMonitors);
        return connectors;
    }

    // Waits for every stream's PipeWire node. Lock held.
    core::Result<void> await_nodes() {
        GSource* timer = g_timeout_source_new(
            guint(std::chrono::duration_cast<std::chrono::milliseconds>(kStreamPatience).count()));
        bool late = false;
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(timer, context_);
        const auto all_known = [&] {
            for (const auto& s : streams_)
                if (s.node_id == 0) return false;
            return true;
        };
        while (!all_known() && !late && !closed_) g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        if (closed_) return core::fail(kRemoteSessionClosed);
        if (!all_known()) return core::fail(kNoStream);
        return {};
    }

    // The stream's place on the desktop, in logical pixels (its "position" and "size"
    // parameters); without them, a monitor alone at the origin of the size its node gives.
    void place(RemoteStream& stream) {
        auto parameters =
            property(kScreenCast, stream.handle.c_str(), kScreenCastStream, "Parameters");
        if (!parameters) return;
        gint x = 0, y = 0, w = 0, h = 0;
        if (g_variant_lookup(parameters->get(), "position", "(ii)", &x, &y)) {
            stream.x = x;
            stream.y = y;
        }
        if (g_variant_lookup(parameters->get(), "size", "(ii)", &w, &h)) {
            stream.width = w;
            stream.height = h;
        }
    }

    core::Result<void> notify(const char* method, GVariant* args) {
        std::lock_guard guard(lock_);
        dispatch();
        if (closed_) {
            g_variant_unref(g_variant_ref_sink(args));
            return core::fail(kRemoteSessionClosed);
        }
        auto done = call_session(method, args);
        if (!done) return std::unexpected(done.error());
        return {};
    }

    core::Result<Variant> call_session(const char* method, GVariant* args) {
        return call(kRemoteDesktop, rd_path_.c_str(), kRemoteDesktopSession, method, args, nullptr);
    }

    // One method call, waited for. `args` is consumed. A call that finds the session gone marks
    // it closed and answers kRemoteSessionClosed (kNoMutter before the session exists). Lock held.
    core::Result<Variant> call(const char* dest, const char* path, const char* iface,
                               const char* method, GVariant* args, const GVariantType* reply) {
        GError* raw = nullptr;
        GVariant* answer =
            g_dbus_connection_call_sync(conn_, dest, path, iface, method, args, reply,
                                        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
        if (answer) return Variant(answer);
        Error error(raw);
        if (means_gone(error.get())) {
            if (rd_path_.empty()) return core::fail(kNoMutter);
            closed_ = true;
            return core::fail(kRemoteSessionClosed);
        }
        return core::fail(error_text(error.get()));
    }

    core::Result<Variant> property(const char* dest, const char* path, const char* iface,
                                   const char* name) {
        auto got = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"));
        if (!got) return std::unexpected(got.error());
        Variant boxed(g_variant_get_child_value(got->get(), 0));
        return Variant(g_variant_get_variant(boxed.get()));
    }

    static std::string string_of(GVariant* tuple, gsize index) {
        Variant child(g_variant_get_child_value(tuple, index));
        return g_variant_get_string(child.get(), nullptr);
    }

    // Lock held; the session's context is then the calling thread's default while subscribing.
    void watch(const char* sender, const char* iface, const char* member, const char* path,
               GDBusSignalCallback callback) {
        subscriptions_.push_back(
            g_dbus_connection_signal_subscribe(conn_, sender, iface, member, path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr));
    }

    void watch_service() {
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            conn_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", kRemoteDesktop, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
            this, nullptr));
    }

    // Runs the signal callbacks queued so far. Lock held.
    void dispatch() const {
        if (!context_) return;
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }

    static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer self) {
        static_cast<MutterSession*>(self)->closed_ = true;
    }

    static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self) {
        const gchar* owner = nullptr;
        g_variant_get_child(parameters, 2, "&s", &owner);
        if (!owner || !*owner) static_cast<MutterSession*>(self)->closed_ = true;
    }

    static void on_connection_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
        static_cast<MutterSession*>(self)->closed_ = true;
    }

    static void on_stream_added(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                const gchar*, GVariant* parameters, gpointer self) {
        auto* session = static_cast<MutterSession*>(self);
        guint32 node = 0;
        g_variant_get(parameters, "(u)", &node);
        for (auto& stream : session->streams_)
            if (stream.handle == path) stream.node_id = node;
    }

    static constexpr const char* kNoMonitors = "This desktop shows no monitor to share.";
    static constexpr const char* kNoStream =
        "GNOME’s screen sharing didn’t start (no picture stream came).";

    mutable std::mutex lock_;  // guards every member below and every use of the connection
    GDBusConnection* conn_ = nullptr;
    GMainContext* context_ = nullptr;
    std::vector<guint> subscriptions_;
    gulong closed_handler_ = 0;
    std::string rd_path_;
    std::uint32_t devices_ = 0;
    std::vector<RemoteStream> streams_;  // fixed once started
    // Set by the signal callbacks (run by dispatch(), under the lock) or by a failed call.
    mutable bool closed_ = false;
};

}  // namespace

core::Result<std::unique_ptr<RemoteSession>> make_mutter_session() {
    auto session = std::make_unique<MutterSession>();
    if (auto started = session->start(); !started) return std::unexpected(started.error());
    return std::unique_ptr<RemoteSession>(std::move(session));
}

}  // namespace vt::platform::wayland
