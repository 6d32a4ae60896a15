// The shortcut through the desktop portal's GlobalShortcuts interface: a session of our own
// (CreateSession), the one shortcut bound in it with the user's keys as the preferred trigger
// (BindShortcuts), and its Activated signal as the press. The desktop may ask the user and may
// choose other keys; its answers arrive later, so adding succeeds once the request is made.
// Removing closes the session, which drops its shortcut; changing opens a new one.
//
// Each request answers with a Request object whose Response signal carries the outcome. Its path
// follows from our bus name and the handle_token we choose, so the signal is subscribed before
// the call is made and cannot be missed. Everything runs on the UI thread's main context.

#include <gio/gio.h>

#include <string>

#include "platform/linux/wayland/shortcuts.h"

namespace vt::platform::wayland {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kShortcutId = "quick-add";
constexpr const char* kDescription = "Open Vellumtide quick add";
// Whether the portal is there: it may have to be started first.
constexpr int kProbeMs = 3000;

// The Request path the portal will use for `token`: our unique name without its ':' and with
// '.' as '_'.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

class PortalShortcuts final : public GlobalShortcuts {
public:
    PortalShortcuts() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        if (bus_)
            activated_ = g_dbus_connection_signal_subscribe(
                bus_, kPortal, kShortcuts, "Activated", kPortalPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_activated, this, nullptr);
    }

    ~PortalShortcuts() override {
        close_session();
        if (activated_) g_dbus_connection_signal_unsubscribe(bus_, activated_);
        if (bus_) g_object_unref(bus_);
    }

    core::Result<void> add(const std::string& text, std::function<void()> on_press) override {
        auto parsed = parse_accelerator(text);
        if (!parsed) return std::unexpected(parsed.error());
        if (!bus_) return core::fail("there is no session bus to reach the desktop portal on");
        close_session();
        trigger_ = portal_trigger_text(*parsed);
        on_press_ = std::move(on_press);
        text_ = text;
        const std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(next_token().c_str()));
        expect_response(token, &PortalShortcuts::on_session_created);
        g_dbus_connection_call(bus_, kPortal, kPortalPath, kShortcuts, "CreateSession",
                               g_variant_new("(a{sv})", &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               -1, nullptr, nullptr, nullptr);
        return {};
    }

    void remove(const std::string& text) override {
        if (text != text_) return;
        close_session();
        text_.clear();
        on_press_ = nullptr;
    }

private:
    using Handler = void (PortalShortcuts::*)(guint32 response, GVariant* results);

    std::string next_token() { return "vellumtide" + std::to_string(++tokens_); }

    // Subscribes to the Response of the request `token` names; one response at a time.
    void expect_response(const std::string& token, Handler handler) {
        drop_response();
        on_response_ = handler;
        response_ = g_dbus_connection_signal_subscribe(
            bus_, kPortal, kRequest, "Response", request_path(bus_, token).c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_response_signal, this, nullptr);
    }

    void drop_response() {
        if (response_) g_dbus_connection_signal_unsubscribe(bus_, response_);
        response_ = 0;
        on_response_ = nullptr;
    }

    static void on_response_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self) {
        auto* me = static_cast<PortalShortcuts*>(self);
        guint32 response = 2;
        GVariant* results = nullptr;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            g_variant_get(parameters, "(u@a{sv})", &response, &results);
        const Handler handler = me->on_response_;
        me->drop_response();
        if (handler && results) (me->*handler)(response, results);
        if (results) g_variant_unref(results);
    }

    // CreateSession answered: bind our one shortcut in the new session. A refusal leaves the
    // program without a shortcut, as the desktop's user chose.
    void on_session_created(guint32 response, GVariant* results) {
        const gchar* handle = nullptr;
        if (response != 0 || !g_variant_lookup(results, "session_handle", "&s", &handle)) return;
        session_ = handle;
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(kDescription));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger_.c_str()));
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        g_variant_builder_add(&list, "(sa{sv})", kShortcutId, &shortcut);
        const std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        expect_response(token, &PortalShortcuts::on_bound);
        g_dbus_connection_call(
            bus_, kPortal, kPortalPath, kShortcuts, "BindShortcuts",
            g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    // The desktop's keys may differ from the ones asked for; the press is the press.
    void on_bound(guint32, GVariant*) {}

    static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer self) {
        auto* me = static_cast<PortalShortcuts*>(self);
        const gchar* session = nullptr;
        const gchar* id = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        g_variant_get_child(parameters, 0, "&o", &session);
        g_variant_get_child(parameters, 1, "&s", &id);
        if (me->session_ != session || std::string_view(id) != kShortcutId) return;
        if (me->on_press_) me->on_press_();
    }

    void close_session() {
        drop_response();
        if (session_.empty() || !bus_) return;
        g_dbus_connection_call(bus_, kPortal, session_.c_str(), kSession, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        session_.clear();
    }

    GDBusConnection* bus_ = nullptr;
    guint activated_ = 0;
    guint response_ = 0;
    Handler on_response_ = nullptr;
    unsigned tokens_ = 0;
    // All UI thread only.
    std::string text_;     // the caller's text of the shortcut asked for
    std::string trigger_;  // its preferred trigger
    std::string session_;  // the session's object path, once created
    std::function<void()> on_press_;
};

}  // namespace

unsigned portal_shortcuts_version() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 0;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kProbeMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return 0;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const unsigned version =
        g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    return version;
}

std::unique_ptr<GlobalShortcuts> make_portal_shortcuts() {
    return std::make_unique<PortalShortcuts>();
}

}  // namespace vt::platform::wayland
