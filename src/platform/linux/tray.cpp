// The tray icon as a StatusNotifierItem on the session bus, its menu exported with dbusmenu,
// registered with the session's StatusNotifierWatcher. While no watcher is on the bus (older
// trays), the same icon and menu are shown as an XEmbed icon instead on X11 (nothing on Wayland),
// and the item moves to the watcher when one appears. UI thread only: GDBus calls our handlers in
// the main context.

#include "platform/tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>

#include "core/app_info.h"
#include "platform/linux/tray_icon.h"

namespace vt::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kOpenLabel = "Open Vellumtide";
constexpr const char* kStartLabel = "Start with the computer";
constexpr const char* kQuitLabel = "Quit Vellumtide";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Sizes offered to the tray, which picks the one nearest its own.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 48, 64};
constexpr int kFallbackIconSize = 48;

// IconPixmap: ARGB32 in network byte order.
GVariant* icon_pixmaps() {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kPixmapSizes) {
        auto rgba = tray_icon_rgba(size);
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            const auto a = rgba[i + 3];
            rgba[i + 3] = rgba[i + 2];
            rgba[i + 2] = rgba[i + 1];
            rgba[i + 1] = rgba[i];
            rgba[i] = a;
        }
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, rgba.data(), rgba.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", size, size, bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The XEmbed icon's picture, drawn at the size its tray gives it.
GdkPixbuf* icon_pixbuf(int size) {
    auto rgba = tray_icon_rgba(size);
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

struct Tray::Impl {
    TrayActions actions;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint item_id = 0;
    guint watch_id = 0;
    DbusmenuServer* server = nullptr;
    DbusmenuMenuitem* start_item = nullptr;  // owned by the server's root
    // The XEmbed icon and its menu, while no watcher is on the bus.
    GtkStatusIcon* status_icon = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* start_check = nullptr;
    gulong start_check_handler = 0;
    // The watcher's registration in flight: cancelled when the watcher goes or we end.
    GCancellable* registering = nullptr;
    // Waiting for the menu to be exported before the watcher is looked for.
    GCancellable* starting = nullptr;

    explicit Impl(TrayActions a) : actions(std::move(a)) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ~Impl() {
        if (starting) {
            g_cancellable_cancel(starting);
            g_object_unref(starting);
        }
        cancel_registration();
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (item_id) g_dbus_connection_unregister_object(bus, item_id);
        if (server) g_object_unref(server);
        if (node) g_dbus_node_info_unref(node);
        if (status_icon) g_object_unref(status_icon);
        if (menu) gtk_widget_destroy(menu);
        if (bus) g_object_unref(bus);
    }

    void start() {
        build_fallback_menu();
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) {
            // No session bus: only an XEmbed tray can show us.
            show_fallback(true);
            return;
        }
        export_item();
        export_menu();
        // The menu library exports its object once its own request for the bus completes. Ours,
        // made after it, completes after it (the bus exists, so both complete in order on this
        // loop): only then may a watcher hear of the item, whose host asks for the menu at once.
        starting = g_cancellable_new();
        g_bus_get(G_BUS_TYPE_SESSION, starting, &Impl::on_menu_exported, this);
    }

    static void on_menu_exported(GObject*, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GDBusConnection* again = g_bus_get_finish(result, &error);
        if (again) g_object_unref(again);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);  // `self` may be gone
            return;
        }
        if (error) g_error_free(error);
        auto* impl = static_cast<Impl*>(self);
        g_clear_object(&impl->starting);
        impl->watch_id = g_bus_watch_name_on_connection(
            impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::on_watcher_appeared,
            &Impl::on_watcher_vanished, impl, nullptr);
    }

    // --- The StatusNotifierItem ---

    void export_item() {
        node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &Impl::on_item_call, &Impl::on_item_property, nullptr, {}};
        item_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
    }

    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A left click; the other clicks and the wheel do nothing, and the tray itself shows the
        // exported menu on a right click.
        if (g_str_equal(method, "Activate") && impl->actions.open) impl->actions.open();
    }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* name, GError**, gpointer) {
        const std::string_view p = name;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(std::string(core::kIdentifier).c_str());
        if (p == "Title") return g_variant_new_string(std::string(core::kProductName).c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconPixmap") return icon_pixmaps();
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
        if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string("");  // the icon names: the picture is the pixmap
    }

    // --- The exported menu ---

    static DbusmenuMenuitem* add_item(DbusmenuMenuitem* root, const char* label) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (label) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label);
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        }
        dbusmenu_menuitem_child_append(root, item);
        g_object_unref(item);  // the root holds it
        return item;
    }

    template <void (Impl::*Action)()>
    static void on_exported_item(DbusmenuMenuitem*, guint, gpointer self) {
        (static_cast<Impl*>(self)->*Action)();
    }

    void export_menu() {
        server = dbusmenu_server_new(kMenuPath);
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        DbusmenuMenuitem* open = add_item(root, kOpenLabel);
        start_item = add_item(root, kStartLabel);
        dbusmenu_menuitem_property_set(start_item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        set_exported_mark(initial_mark());
        add_item(root, nullptr);
        DbusmenuMenuitem* quit = add_item(root, kQuitLabel);
        g_signal_connect(open, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&on_exported_item<&Impl::open>), this);
        g_signal_connect(start_item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&on_exported_item<&Impl::toggle_start>), this);
        g_signal_connect(quit, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(&on_exported_item<&Impl::quit>), this);
        dbusmenu_server_set_root(server, root);
        g_object_unref(root);
    }

    void set_exported_mark(bool on) {
        if (!start_item) return;
        dbusmenu_menuitem_property_set_int(
            start_item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
            on ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }

    // --- The menu's actions, from either menu ---

    bool initial_mark() const { return actions.is_start_enabled && actions.is_start_enabled(); }

    void open() {
        if (actions.open) actions.open();
    }

    void toggle_start() {
        if (!actions.toggle_start) return;
        const bool mark = actions.toggle_start();
        set_exported_mark(mark);
        set_fallback_mark(mark);
    }

    void quit() {
        if (actions.quit) actions.quit();
    }

    // --- The watcher ---

    void cancel_registration() {
        if (!registering) return;
        g_cancellable_cancel(registering);
        g_object_unref(registering);
        registering = nullptr;
    }

    static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                                    gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->cancel_registration();
        impl->registering = g_cancellable_new();
        // Our unique name: the watcher finds the item at the usual path.
        g_dbus_connection_call(bus, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, impl->registering,
                               &Impl::on_registered, self);
    }

    static void on_registered(GObject* bus, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply) g_variant_unref(reply);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);  // `self` may be gone
            return;
        }
        auto* impl = static_cast<Impl*>(self);
        g_clear_object(&impl->registering);
        // A watcher that refused us leaves the XEmbed icon as the way in.
        impl->show_fallback(error != nullptr);
        if (error) g_error_free(error);
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->cancel_registration();
        impl->show_fallback(true);
    }

    // --- The XEmbed icon ---

    void build_fallback_menu() {
        menu = gtk_menu_new();
        g_object_ref_sink(menu);
        auto append = [this](GtkWidget* item) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            gtk_widget_show(item);
            return item;
        };
        g_signal_connect_swapped(append(gtk_menu_item_new_with_label(kOpenLabel)), "activate",
                                 G_CALLBACK(+[](Impl* impl) { impl->open(); }), this);
        start_check = append(gtk_check_menu_item_new_with_label(kStartLabel));
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(start_check), initial_mark());
        start_check_handler = g_signal_connect_swapped(
            start_check, "activate", G_CALLBACK(+[](Impl* impl) { impl->toggle_start(); }), this);
        append(gtk_separator_menu_item_new());
        g_signal_connect_swapped(append(gtk_menu_item_new_with_label(kQuitLabel)), "activate",
                                 G_CALLBACK(+[](Impl* impl) { impl->quit(); }), this);
    }

    void set_fallback_mark(bool on) {
        if (!start_check) return;
        // Setting the mark activates the item again: not a second toggle.
        g_signal_handler_block(start_check, start_check_handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(start_check), on);
        g_signal_handler_unblock(start_check, start_check_handler);
    }

    static gboolean on_icon_released(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        if (event->button == GDK_BUTTON_PRIMARY) static_cast<Impl*>(self)->open();
        return FALSE;
    }

    // The tray tells the icon its size: draw the picture afresh rather than let it be scaled.
    static gboolean on_icon_size(GtkStatusIcon* icon, gint size, gpointer) {
        if (size <= 0) return FALSE;
        GdkPixbuf* pixbuf = icon_pixbuf(size);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_from_pixbuf(icon, pixbuf);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(pixbuf);
        return TRUE;
    }

    static void on_icon_menu(GtkStatusIcon*, guint, guint, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        gtk_menu_popup_at_pointer(GTK_MENU(impl->menu), nullptr);
    }

    void show_fallback(bool shown) {
        // XEmbed trays exist on X11 only; GTK's status icon has nothing to embed in elsewhere
        // (a Wayland display), where the item waits for a watcher instead.
        if (shown && !GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!shown) {
            if (status_icon) gtk_status_icon_set_visible(status_icon, FALSE);
            return;
        }
        if (!status_icon) {
            GdkPixbuf* pixbuf = icon_pixbuf(kFallbackIconSize);
            status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
            g_object_unref(pixbuf);
            gtk_status_icon_set_title(status_icon, std::string(core::kProductName).c_str());
            gtk_status_icon_set_name(status_icon, std::string(core::kIdentifier).c_str());
            g_signal_connect(status_icon, "button-release-event", G_CALLBACK(&on_icon_released),
                             this);
            g_signal_connect(status_icon, "popup-menu", G_CALLBACK(&on_icon_menu), this);
            g_signal_connect(status_icon, "size-changed", G_CALLBACK(&on_icon_size), nullptr);
        }
        gtk_status_icon_set_visible(status_icon, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
};

std::unique_ptr<Tray> Tray::create(TrayActions actions) {
    auto impl = std::make_unique<Impl>(std::move(actions));
    impl->start();
    return std::make_unique<Tray>(std::move(impl));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

}  // namespace vt::platform
