#include "platform/linux/wayland/layer_window.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

#include <algorithm>

namespace vt::platform::wayland {

bool make_overlay(GtkWindow* window) {
    if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return false;
    if (!gtk_layer_is_supported()) return false;
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, "vellumtide");
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    // On demand: the box gets the keyboard when it appears and loses it (and so hides) when the
    // user clicks another window, as a toplevel would.
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
    // Margins count from the monitor's own edges, not from what panels leave free: the place
    // is computed from the monitor's work area already.
    gtk_layer_set_exclusive_zone(window, -1);
    return true;
}

bool is_overlay(GtkWindow* window) {
    return gtk_layer_is_layer_window(window);
}

void place_overlay(GtkWindow* window, int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        const int left = area.x * scale;
        const int top = area.y * scale;
        if (x < left || y < top || x - left >= area.width * scale || y - top >= area.height * scale)
            continue;
        gtk_layer_set_monitor(window, monitor);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, FALSE);
        gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, FALSE);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, (x - left) / scale);
        gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, (y - top) / scale);
        return;
    }
    centre_overlay(window);
}

void centre_overlay(GtkWindow* window) {
    for (const auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_TOP,
                            GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_BOTTOM}) {
        gtk_layer_set_anchor(window, edge, FALSE);
        gtk_layer_set_margin(window, edge, 0);
    }
}

}  // namespace vt::platform::wayland
