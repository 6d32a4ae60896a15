// The portals' route of the shared session, for Wayland desktops other than GNOME: pictures from
// a screen-cast restored from its token, pointer and keys asked for on the first input.

#include <gio/gio.h>

#include "platform/linux/wayland/portal_session.h"
#include "platform/linux/wayland/remote_session.h"

namespace vt::platform::wayland {

core::Result<std::unique_ptr<RemoteSession>> make_portal_session() {
    return make_portal_session(PortalOptions{.input = PortalInput::PointerAndKeys});
}

bool portal_offers(const char* interface) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Asking starts the portal if it is not running yet; a few seconds bound a hung one.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!answer) return false;
    GVariant* version = nullptr;
    g_variant_get(answer, "(v)", &version);
    const bool offered =
        g_variant_is_of_type(version, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(version) >= 1;
    g_variant_unref(version);
    g_variant_unref(answer);
    return offered;
}

}  // namespace vt::platform::wayland
