// The portal route with GIO's GDBus: a private connection to the session bus (the portal keeps a
// session as long as the connection that made it, and ends it when that goes), and a main
// context of the session's own. The portal answers each request with a Response signal on a
// request object whose path we name in advance (handle_token); the signal is subscribed before
// the call, so an answer that comes at once is not missed. Signals are delivered to the
// session's context, which is only run by the thread that holds the session's lock: the making
// thread while it waits for an answer, later each call before it acts (so a Closed signal is
// seen by the next call).

#include "platform/linux/wayland/portal_session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/app_dirs.h"
#include "platform/linux/wayland/restore_token.h"

namespace vt::platform::wayland {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// Steps that do not ask anybody answer at once; the first call may start the portal.
constexpr int kCallMs = 25000;
// One synthetic event: the compositor takes it without asking anybody.
constexpr int kInputMs = 5000;
// Closing on the way out must not hold up the program.
constexpr int kCloseMs = 2000;

// Response codes of org.freedesktop.portal.Request.
constexpr guint32 kResponseOk = 0;
constexpr guint32 kResponseCancelled = 1;

// ScreenCast source types and cursor modes; RemoteDesktop device types.
constexpr guint32 kSourceMonitor = 1;
constexpr guint32 kCursorHidden = 1;
constexpr guint32 kDeviceKeyboard = 1;
constexpr guint32 kDevicePointer = 2;
// Keep the permission until it is revoked.
constexpr guint32 kPersistUntilRevoked = 2;
// The first versions that restore sessions from a token.
constexpr guint32 kScreenCastPersists = 4;
constexpr guint32 kRemoteDesktopPersists = 2;
// The first ScreenCast version that can leave the pointer out of the pictures.
constexpr guint32 kScreenCastCursorModes = 2;

// A throwaway key: Shift pressed and let go changes nothing.
constexpr std::int32_t kKeysymShiftL = 0xffe1;

struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
    void operator()(GUnixFDList* l) const { g_object_unref(l); }
};
using Variant = std::unique_ptr<GVariant, Unref>;

struct ErrorBox {
    GError* error = nullptr;
    ~ErrorBox() { g_clear_error(&error); }
};

// The D-Bus error's name, empty for a local error.
std::string error_name(const GError* error) {
    char* remote = g_dbus_error_get_remote_error(error);
    if (!remote) return {};
    std::string name = remote;
    g_free(remote);
    return name;
}

std::string error_message(GError* error) {
    g_dbus_error_strip_remote_error(error);
    std::string message = error->message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

core::Failure refused(std::string_view why) {
    return core::Failure("The desktop’s portal refused remote control: " + std::string(why));
}

// A call that failed: no portal at all, a portal without the interface or method, or the
// portal's own refusal.
core::Failure call_failure(GError* error) {
    const std::string name = error_name(error);
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND))
        return core::Failure(kNoPortal);
    if (name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.UnknownInterface" ||
        name == "org.freedesktop.DBus.Error.UnknownProperty")
        return core::Failure(kPortalTooOld);
    return refused(error_message(error));
}

std::string random_token(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    return std::string(prefix) + std::to_string(device() & 0xffffff) + "_" +
           std::to_string(counter.fetch_add(1));
}

// Looks up `key` of type `type` in an a{sv}; nullptr when absent or of another type.
Variant lookup(GVariant* dict, const char* key, const GVariantType* type) {
    return Variant(g_variant_lookup_value(dict, key, type));
}

// The connection, its context and what both serve: the session's whole link to the portal.
// Its methods run with the context pushed as the thread's default or under the session's lock.
class Link {
public:
    Link() : context_(g_main_context_new()) {}
    ~Link() {
        if (bus_) {
            for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    GMainContext* context() const { return context_.get(); }
    GDBusConnection* bus() const { return bus_; }

    core::Result<void> connect() {
        ErrorBox box;
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &box.error);
        if (!address) return core::fail(kNoPortal);
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &box.error);
        g_free(address);
        if (!bus_) return core::fail(kNoPortal);
        // The bus going away ends the session, not the program.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        return {};
    }

    // Subscribes in the context that is the thread's default now (the link's own, pushed by the
    // caller).
    guint subscribe(const char* sender, const char* interface, const char* member, const char* path,
                    const char* arg0, GDBusSignalCallback callback, gpointer data) {
        const guint id =
            g_dbus_connection_signal_subscribe(bus_, sender, interface, member, path, arg0,
                                               G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr);
        subscriptions_.push_back(id);
        return id;
    }

    void unsubscribe(guint id) {
        g_dbus_connection_signal_unsubscribe(bus_, id);
        std::erase(subscriptions_, id);
    }

    core::Result<Variant> call(const char* path, const char* interface, const char* method,
                               GVariant* args, const GVariantType* answer, int timeout_ms) {
        ErrorBox box;
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, kPortal, path, interface, method, args, answer,
                                        G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &box.error);
        if (!reply) return std::unexpected(call_failure(box.error));
        return Variant(reply);
    }

    // The portal interface's "version" property; 0 when the portal lacks the interface.
    core::Result<guint32> version(const char* interface) {
        auto reply =
            call(kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), kCallMs);
        if (!reply) {
            if (reply.error().text == kNoPortal) return std::unexpected(reply.error());
            return 0u;
        }
        Variant boxed(g_variant_get_child_value(reply->get(), 0));
        Variant value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return 0u;
        return g_variant_get_uint32(value.get());
    }

    guint32 cursor_modes() {
        auto reply = call(kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", kScreenCast, "AvailableCursorModes"),
                          G_VARIANT_TYPE("(v)"), kCallMs);
        if (!reply) return 0;
        Variant boxed(g_variant_get_child_value(reply->get(), 0));
        Variant value(g_variant_get_variant(boxed.get()));
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return 0;
        return g_variant_get_uint32(value.get());
    }

    // Where the portal will put request `token` of this connection.
    std::string request_path(const std::string& token) const {
        std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;  // without ':'
        for (char& c : sender)
            if (c == '.') c = '_';
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    // Runs the context until `done` or `limit` has passed; false on the limit.
    bool run_until(const bool& done, std::chrono::milliseconds limit) {
        bool late = false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(timer, context_.get());
        while (!done && !late) g_main_context_iteration(context_.get(), TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return done;
    }

    // Handles what has arrived, without waiting.
    void pump() {
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
    }

private:
    std::unique_ptr<GMainContext, Unref> context_;
    GDBusConnection* bus_ = nullptr;
    std::vector<guint> subscriptions_;
};

// Pushes the link's context as the thread's default for the making of a session: the signals
// subscribed meanwhile are delivered to it.
class ContextScope {
public:
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextScope() { g_main_context_pop_thread_default(context_); }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* context_;
};

// What a request's Response signal carried.
struct Answer {
    guint32 code = 2;
    Variant results;
};

struct Pending {
    bool done = false;
    Answer answer;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &pending->answer.code, &results);
    pending->answer.results.reset(results);
    pending->done = true;
}

// One portal request: `method` of `interface` with `args` (a tuple whose last member is the
// options dictionary being built in `options`, completed here with the handle token), and its
// Response awaited for at most `limit`.
core::Result<Answer> request(Link& link, const char* interface, const char* method,
                             GVariantBuilder* options, GVariant* (*make)(GVariant*, const void*),
                             const void* make_data, std::chrono::milliseconds limit) {
    const std::string token = random_token("vt");
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GVariant* args = make(g_variant_builder_end(options), make_data);

    Pending pending;
    std::string path = link.request_path(token);
    guint subscription =
        link.subscribe(kPortal, kRequest, "Response", path.c_str(), nullptr, on_response, &pending);
    auto reply = link.call(kPortalPath, interface, method, args, G_VARIANT_TYPE("(o)"), kCallMs);
    if (!reply) {
        link.unsubscribe(subscription);
        return std::unexpected(reply.error());
    }
    const char* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    if (path != handle) {
        // A portal that names its requests itself: follow the name it gave.
        link.unsubscribe(subscription);
        path = handle;
        subscription = link.subscribe(kPortal, kRequest, "Response", path.c_str(), nullptr,
                                      on_response, &pending);
    }
    const bool answered = link.run_until(pending.done, limit);
    link.unsubscribe(subscription);
    if (!answered) {
        // Take the dialog away; the answer no longer matters.
        (void)link.call(path.c_str(), kRequest, "Close", nullptr, nullptr, kCloseMs);
        return core::fail(kRemoteNotAnswered);
    }
    if (!pending.answer.results)
        pending.answer.results.reset(g_variant_ref_sink(g_variant_new("a{sv}", nullptr)));
    return std::move(pending.answer);
}

GVariant* options_only(GVariant* options, const void*) {
    return g_variant_new("(@a{sv})", options);
}

GVariant* session_and_options(GVariant* options, const void* session) {
    return g_variant_new("(o@a{sv})", static_cast<const std::string*>(session)->c_str(), options);
}

GVariant* session_parent_and_options(GVariant* options, const void* session) {
    return g_variant_new("(os@a{sv})", static_cast<const std::string*>(session)->c_str(), "",
                         options);
}

// A started session, as the portal's Start described it.
struct Started {
    std::string session;
    std::vector<RemoteStream> streams;
    guint32 devices = 0;
    std::optional<std::string> restore_token;
};

// What one attempt needs to know of the portal.
struct Plan {
    bool remote_desktop = false;
    bool persist = false;
    guint32 cursor_mode = 0;  // 0: the portal's default
    std::optional<std::string> restore_token;
    std::chrono::milliseconds consent_limit;
};

std::vector<RemoteStream> parse_streams(GVariant* results) {
    std::vector<RemoteStream> streams;
    Variant list = lookup(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (!list) return streams;
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    guint32 node = 0;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &props)) {
        Variant owned(props);
        RemoteStream stream;
        stream.node_id = node;
        stream.handle = std::to_string(node);
        if (Variant position = lookup(props, "position", G_VARIANT_TYPE("(ii)")))
            g_variant_get(position.get(), "(ii)", &stream.x, &stream.y);
        if (Variant size = lookup(props, "size", G_VARIANT_TYPE("(ii)")))
            g_variant_get(size.get(), "(ii)", &stream.width, &stream.height);
        streams.push_back(std::move(stream));
    }
    return streams;
}

class PortalSession;
void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data);

class PortalSession final : public RemoteSession {
public:
    explicit PortalSession(std::unique_ptr<Link> link) : link_(std::move(link)) {}
    ~PortalSession() override {
        std::lock_guard lock(mutex_);
        link_->pump();
        if (!session_.empty() && !closed_ && !g_dbus_connection_is_closed(link_->bus()))
            (void)link_->call(session_.c_str(), kSession, "Close", nullptr, nullptr, kCloseMs);
        if (pipewire_fd_ >= 0) ::close(pipewire_fd_);
    }
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Runs on the making thread, with the link's context pushed, before anyone else sees it.
    core::Result<Started> start(const Plan& plan) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        const std::string session_token = random_token("vts");
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        const char* interface = plan.remote_desktop ? kRemoteDesktop : kScreenCast;
        auto created = request(*link_, interface, "CreateSession", &options, options_only, nullptr,
                               std::chrono::milliseconds(kCallMs));
        if (!created) return std::unexpected(created.error());
        if (created->code != kResponseOk)
            return std::unexpected(refused("it could not make a session."));
        // Older portals answer the handle as a string, newer ones as an object path.
        Variant handle = lookup(created->results.get(), "session_handle", nullptr);
        if (!handle || !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                         g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
            return std::unexpected(refused("it named no session."));
        session_ = g_variant_get_string(handle.get(), nullptr);
        // Subscribed now: a session the desktop ends while the dialog is still up is seen too.
        link_->subscribe(kPortal, kSession, "Closed", session_.c_str(), nullptr, on_closed, this);
        link_->subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         "/org/freedesktop/DBus", kPortal, on_closed, this);

        if (plan.remote_desktop) {
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "types",
                                  g_variant_new_uint32(kDeviceKeyboard | kDevicePointer));
            if (plan.persist) {
                g_variant_builder_add(&options, "{sv}", "persist_mode",
                                      g_variant_new_uint32(kPersistUntilRevoked));
                if (plan.restore_token)
                    g_variant_builder_add(&options, "{sv}", "restore_token",
                                          g_variant_new_string(plan.restore_token->c_str()));
            }
            auto selected = request(*link_, kRemoteDesktop, "SelectDevices", &options,
                                    session_and_options, &session_, milliseconds(kCallMs));
            if (!selected) return std::unexpected(selected.error());
            if (selected->code != kResponseOk)
                return std::unexpected(refused("it offers no pointer and keys."));
        }

        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
        if (plan.cursor_mode)
            g_variant_builder_add(&options, "{sv}", "cursor_mode",
                                  g_variant_new_uint32(plan.cursor_mode));
        if (plan.persist && !plan.remote_desktop) {
            g_variant_builder_add(&options, "{sv}", "persist_mode",
                                  g_variant_new_uint32(kPersistUntilRevoked));
            if (plan.restore_token)
                g_variant_builder_add(&options, "{sv}", "restore_token",
                                      g_variant_new_string(plan.restore_token->c_str()));
        }
        auto sources = request(*link_, kScreenCast, "SelectSources", &options, session_and_options,
                               &session_, milliseconds(kCallMs));
        if (!sources) return std::unexpected(sources.error());
        if (sources->code != kResponseOk) return std::unexpected(refused("it offers no monitor."));

        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        auto started = request(*link_, interface, "Start", &options, session_parent_and_options,
                               &session_, plan.consent_limit);
        if (!started) return std::unexpected(started.error());
        if (started->code == kResponseCancelled) return core::fail(kRemoteNotAllowed);
        if (started->code != kResponseOk || closed_)
            return core::fail("The desktop’s portal refused remote control.");

        Started out;
        out.session = session_;
        out.streams = parse_streams(started->results.get());
        if (Variant devices = lookup(started->results.get(), "devices", G_VARIANT_TYPE_UINT32))
            out.devices = g_variant_get_uint32(devices.get());
        if (Variant token = lookup(started->results.get(), "restore_token", G_VARIANT_TYPE_STRING))
            out.restore_token = g_variant_get_string(token.get(), nullptr);
        if (out.streams.empty()) return std::unexpected(refused("it shared no monitor."));
        streams_ = out.streams;
        can_point_ = plan.remote_desktop && (out.devices & kDevicePointer);
        can_type_ = plan.remote_desktop && (out.devices & kDeviceKeyboard);
        return out;
    }

    core::Result<void> open_pipewire_remote() {
        ErrorBox box;
        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            link_->bus(), kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
            g_variant_new("(oa{sv})", session_.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &fds, nullptr, &box.error);
        if (!reply) return std::unexpected(call_failure(box.error));
        Variant owned(reply);
        std::unique_ptr<GUnixFDList, Unref> list(fds);
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (!list || index < 0 || index >= g_unix_fd_list_get_length(list.get()))
            return std::unexpected(refused("it gave no PipeWire connection."));
        // A duplicate, close-on-exec, that the session owns.
        pipewire_fd_ = g_unix_fd_list_get(list.get(), index, &box.error);
        if (pipewire_fd_ < 0) return std::unexpected(call_failure(box.error));
        return {};
    }

    const std::vector<RemoteStream>& streams() const override { return streams_; }
    int pipewire_fd() const override { return pipewire_fd_; }
    bool can_point() const override { return can_point_; }
    bool can_type() const override { return can_type_; }

    core::Result<void> pointer_motion_absolute(const RemoteStream& stream, double x,
                                               double y) override {
        std::lock_guard lock(mutex_);
        if (auto ready = ready_for(can_point_); !ready) return ready;
        return notify("NotifyPointerMotionAbsolute", g_variant_new("(oa{sv}udd)", session_.c_str(),
                                                                   nullptr, stream.node_id, x, y));
    }

    core::Result<void> pointer_button(std::uint32_t button, bool pressed) override {
        std::lock_guard lock(mutex_);
        if (auto ready = ready_for(can_point_); !ready) return ready;
        return notify("NotifyPointerButton",
                      g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr,
                                    static_cast<gint32>(button), pressed ? 1u : 0u));
    }

    core::Result<void> pointer_axis_discrete(ScrollAxis axis, std::int32_t steps) override {
        std::lock_guard lock(mutex_);
        if (auto ready = ready_for(can_point_); !ready) return ready;
        return notify("NotifyPointerAxisDiscrete",
                      g_variant_new("(oa{sv}ui)", session_.c_str(), nullptr,
                                    static_cast<guint32>(axis), steps));
    }

    core::Result<void> keyboard_keysym(std::uint32_t keysym, bool pressed) override {
        std::lock_guard lock(mutex_);
        if (auto ready = ready_for(can_type_); !ready) return ready;
        return notify("NotifyKeyboardKeysym",
                      g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr,
                                    static_cast<gint32>(keysym), pressed ? 1u : 0u));
    }

    bool closed() const override {
        std::lock_guard lock(mutex_);
        link_->pump();
        return is_closed();
    }

    void mark_closed() { closed_ = true; }

    // Before anyone sends real input. The compositor may drop the first pointer event and the
    // first key event of a session, which only make its virtual devices: a pointer motion that
    // goes nowhere and a Shift pressed and let go, sent now, give the devices time to reach the
    // windows before the first real event.
    void warm_up() {
        std::lock_guard lock(mutex_);
        if (can_point_)
            (void)notify("NotifyPointerMotion",
                         g_variant_new("(oa{sv}dd)", session_.c_str(), nullptr, 0.0, 0.0));
        if (can_type_)
            for (guint32 state : {1u, 0u})
                (void)notify("NotifyKeyboardKeysym", g_variant_new("(oa{sv}iu)", session_.c_str(),
                                                                   nullptr, kKeysymShiftL, state));
    }

private:
    using milliseconds = std::chrono::milliseconds;

    // Under mutex_.
    bool is_closed() const { return closed_ || g_dbus_connection_is_closed(link_->bus()); }

    // Under mutex_: handles a Closed signal that has arrived, then answers whether input of
    // this kind may be sent.
    core::Result<void> ready_for(bool allowed) {
        link_->pump();
        if (is_closed()) return core::fail(kRemoteSessionClosed);
        if (!allowed) return core::fail(kInputNotAllowed);
        return {};
    }

    // Under mutex_. Takes `args`.
    core::Result<void> notify(const char* method, GVariant* args) {
        ErrorBox box;
        GVariant* reply = g_dbus_connection_call_sync(
            link_->bus(), kPortal, kPortalPath, kRemoteDesktop, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, kInputMs, nullptr, &box.error);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
        // A session the portal no longer knows ends like a Closed one (the signal may still be
        // on its way).
        link_->pump();
        const std::string name = error_name(box.error);
        if (is_closed() || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
            (name == "org.freedesktop.DBus.Error.AccessDenied" &&
             std::string_view(box.error->message).find("Invalid session") !=
                 std::string_view::npos)) {
            closed_ = true;
            return core::fail(kRemoteSessionClosed);
        }
        return std::unexpected(call_failure(box.error));
    }

    mutable std::mutex mutex_;
    // Guarded by mutex_ once the session has been handed out.
    std::unique_ptr<Link> link_;
    std::string session_;
    bool closed_ = false;
    // Set while starting, read-only afterwards.
    std::vector<RemoteStream> streams_;
    int pipewire_fd_ = -1;
    bool can_point_ = false;
    bool can_type_ = false;
};

// The session's Closed signal, or the portal leaving the bus (NameOwnerChanged with no new
// owner). Delivered while the session's lock is held (or while it is being made).
void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
               const gchar* member, GVariant* parameters, gpointer data) {
    if (std::string_view(member) == "NameOwnerChanged") {
        const char* owner = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
        if (owner && *owner) return;
    } else if (std::string_view(interface) != kSession) {
        return;
    }
    static_cast<PortalSession*>(data)->mark_closed();
}

// One try at a session with `plan`; on success the session with its PipeWire connection, and
// the token the portal handed back.
core::Result<std::pair<std::unique_ptr<PortalSession>, std::optional<std::string>>> attempt(
    const Plan& plan) {
    auto link = std::make_unique<Link>();
    ContextScope scope(link->context());
    if (auto connected = link->connect(); !connected) return std::unexpected(connected.error());
    auto session = std::make_unique<PortalSession>(std::move(link));
    auto started = session->start(plan);
    if (!started) return std::unexpected(started.error());
    if (auto opened = session->open_pipewire_remote(); !opened)
        return std::unexpected(opened.error());
    session->warm_up();
    return std::pair(std::move(session), std::move(started->restore_token));
}

// A session of `plan`, restored from the token in `token_file` where the plan persists, and the
// token the portal hands back kept there for the next time.
core::Result<std::unique_ptr<PortalSession>> start_session(Plan plan, const fs::path& token_file) {
    if (plan.persist) plan.restore_token = read_restore_token(token_file);
    auto made = attempt(plan);
    if (!made && plan.restore_token && made.error().text != kRemoteNotAllowed &&
        made.error().text != kRemoteNotAnswered && made.error().text != kNoPortal) {
        // A portal that rejects the token outright: forget it and ask the person again.
        forget_restore_token(token_file);
        plan.restore_token.reset();
        made = attempt(plan);
    }
    if (!made) return std::unexpected(made.error());
    auto& [session, token] = *made;
    if (plan.persist) {
        // A restore may hand out a new token and spend the old one. A portal that handed back
        // none will not restore this session: the old token goes too.
        if (token)
            (void)save_restore_token(token_file, *token);
        else
            forget_restore_token(token_file);
    }
    return std::move(session);
}

// Where the portal restores screen-casts but not remote-desktop sessions (xdg-desktop-portal
// before RemoteDesktop version 2): the pictures come from a ScreenCast session restored from its
// token, made at once without asking, and pointer and keys through a RemoteDesktop session of
// their own, made (and so asked for) on the first input. That session has its own monitor
// streams: a position on one of ours is sent on the one of its own that shows the same place of
// the desktop.
class SplitSession final : public RemoteSession {
public:
    SplitSession(std::unique_ptr<PortalSession> screen, Plan input_plan)
        : screen_(std::move(screen)), input_plan_(std::move(input_plan)) {}

    const std::vector<RemoteStream>& streams() const override { return screen_->streams(); }
    int pipewire_fd() const override { return screen_->pipewire_fd(); }
    // Until the person has answered, pointer and keys are there for the asking.
    bool can_point() const override {
        std::lock_guard lock(mutex_);
        return !input_ || input_->can_point();
    }
    bool can_type() const override {
        std::lock_guard lock(mutex_);
        return !input_ || input_->can_type();
    }

    core::Result<void> pointer_motion_absolute(const RemoteStream& stream, double x,
                                               double y) override {
        std::lock_guard lock(mutex_);
        if (auto ready = input_ready(); !ready) return ready;
        const double gx = stream.x + x;
        const double gy = stream.y + y;
        for (const RemoteStream& own : input_->streams()) {
            const bool inside =
                own.width <= 0 || own.height <= 0 ||
                (gx >= own.x && gx < own.x + own.width && gy >= own.y && gy < own.y + own.height);
            if (inside) return input_->pointer_motion_absolute(own, gx - own.x, gy - own.y);
        }
        return core::fail(kPlaceNotShared);
    }
    core::Result<void> pointer_button(std::uint32_t button, bool pressed) override {
        std::lock_guard lock(mutex_);
        if (auto ready = input_ready(); !ready) return ready;
        return input_->pointer_button(button, pressed);
    }
    core::Result<void> pointer_axis_discrete(ScrollAxis axis, std::int32_t steps) override {
        std::lock_guard lock(mutex_);
        if (auto ready = input_ready(); !ready) return ready;
        return input_->pointer_axis_discrete(axis, steps);
    }
    core::Result<void> keyboard_keysym(std::uint32_t keysym, bool pressed) override {
        std::lock_guard lock(mutex_);
        if (auto ready = input_ready(); !ready) return ready;
        return input_->keyboard_keysym(keysym, pressed);
    }

    bool closed() const override {
        std::lock_guard lock(mutex_);
        return screen_->closed() || (input_ && input_->closed());
    }

private:
    // Under mutex_: the input session, asked for now if there is none. An answer other than
    // yes is kept for a while: input meanwhile fails with it instead of asking again at once.
    core::Result<void> input_ready() {
        if (screen_->closed()) return core::fail(kRemoteSessionClosed);
        if (input_) {
            if (input_->closed()) return core::fail(kRemoteSessionClosed);
            return {};
        }
        if (refusal_ && std::chrono::steady_clock::now() - refused_at_ < kAskAgainAfter)
            return std::unexpected(*refusal_);
        auto made = attempt(input_plan_);
        if (!made) {
            refusal_ = made.error();
            refused_at_ = std::chrono::steady_clock::now();
            return std::unexpected(made.error());
        }
        refusal_.reset();
        input_ = std::move(made->first);
        return {};
    }

    static constexpr std::chrono::seconds kAskAgainAfter{10};

    // Made before the object is shared, and never replaced.
    std::unique_ptr<PortalSession> screen_;
    const Plan input_plan_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::unique_ptr<PortalSession> input_;
    std::optional<core::Failure> refusal_;
    std::chrono::steady_clock::time_point refused_at_;
};

}  // namespace

core::Result<std::unique_ptr<RemoteSession>> make_portal_session(const PortalOptions& options) {
    const bool input = options.input == PortalInput::PointerAndKeys;
    guint32 screen_cast = 0;
    guint32 remote_desktop = 0;
    guint32 cursor_modes = 0;
    {
        // Only to ask the portal what it offers.
        Link probe;
        ContextScope scope(probe.context());
        if (auto connected = probe.connect(); !connected) return std::unexpected(connected.error());
        auto sc = probe.version(kScreenCast);
        if (!sc) return std::unexpected(sc.error());
        screen_cast = *sc;
        if (input) {
            auto rd = probe.version(kRemoteDesktop);
            if (!rd) return std::unexpected(rd.error());
            remote_desktop = *rd;
        }
        if (screen_cast >= kScreenCastCursorModes) cursor_modes = probe.cursor_modes();
    }
    if (screen_cast == 0 && (!input || remote_desktop == 0)) return core::fail(kNoPortal);
    if (screen_cast == 0 || (input && remote_desktop == 0)) return core::fail(kPortalTooOld);

    const fs::path folder =
        options.config_folder.empty() ? core::user_app_dirs().config : options.config_folder;
    Plan screen;
    screen.persist = screen_cast >= kScreenCastPersists;
    screen.cursor_mode = (cursor_modes & kCursorHidden) ? kCursorHidden : 0;
    screen.consent_limit = options.consent_limit;
    Plan remote = screen;
    remote.remote_desktop = true;
    remote.persist = remote_desktop >= kRemoteDesktopPersists;

    if (input && (remote.persist || !screen.persist)) {
        // One RemoteDesktop session for pictures and input: restored from its token where the
        // portal allows, otherwise asked for once for both.
        auto made = start_session(remote, folder / kRemoteControlTokenFile);
        if (!made) return std::unexpected(made.error());
        return std::unique_ptr<RemoteSession>(std::move(*made));
    }
    auto pictures = start_session(screen, folder / kScreenShareTokenFile);
    if (!pictures) return std::unexpected(pictures.error());
    if (!input) return std::unique_ptr<RemoteSession>(std::move(*pictures));
    return std::unique_ptr<RemoteSession>(
        std::make_unique<SplitSession>(std::move(*pictures), remote));
}

}  // namespace vt::platform::wayland
