// Monitors from GDK. GDK gives geometry in logical pixels; the callers work in physical ones.

#include <gtk/gtk.h>

#include "platform/screen.h"

namespace vt::platform {
namespace {

// The monitor whose geometry holds the point, if any. Not gdk_display_get_monitor_at_point: that
// answers the nearest monitor for a point on none (a gap between monitors of unequal sizes),
// where the box belongs on the primary one.
GdkMonitor* monitor_holding(GdkDisplay* display, int x, int y) {
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        if (x >= area.x && x - area.x < area.width && y >= area.y && y - area.y < area.height)
            return monitor;
    }
    return nullptr;
}

}  // namespace

std::optional<WorkArea> pointer_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = monitor_holding(display, x, y);
        }
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return WorkArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
}

}  // namespace vt::platform
