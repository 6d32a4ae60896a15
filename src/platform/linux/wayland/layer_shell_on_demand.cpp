// gtk-layer-shell, opened on first use (see on_demand.h): only the quick-add box on a Wayland
// desktop with layer surfaces needs it. Where it cannot be opened, layer surfaces count as not
// supported and the box is placed as on desktops without them.

#include <gtk-layer-shell/gtk-layer-shell.h>

#include "platform/linux/on_demand.h"

VT_ON_DEMAND_LIBRARY(liblayer_shell, "libgtk-layer-shell.so.0")

#define VT_LAYER_SHELL(R, name, params, args) VT_ON_DEMAND(liblayer_shell, R, name, params, args)

// clang-format off
VT_LAYER_SHELL(void, gtk_layer_init_for_window, (GtkWindow* a0), (a0))
VT_LAYER_SHELL(gboolean, gtk_layer_is_layer_window, (GtkWindow* a0), (a0))
VT_LAYER_SHELL(gboolean, gtk_layer_is_supported, (), ())
VT_LAYER_SHELL(void, gtk_layer_set_anchor, (GtkWindow* a0, GtkLayerShellEdge a1, gboolean a2), (a0, a1, a2))
VT_LAYER_SHELL(void, gtk_layer_set_exclusive_zone, (GtkWindow* a0, int a1), (a0, a1))
VT_LAYER_SHELL(void, gtk_layer_set_keyboard_mode, (GtkWindow* a0, GtkLayerShellKeyboardMode a1), (a0, a1))
VT_LAYER_SHELL(void, gtk_layer_set_layer, (GtkWindow* a0, GtkLayerShellLayer a1), (a0, a1))
VT_LAYER_SHELL(void, gtk_layer_set_margin, (GtkWindow* a0, GtkLayerShellEdge a1, int a2), (a0, a1, a2))
VT_LAYER_SHELL(void, gtk_layer_set_monitor, (GtkWindow* a0, GdkMonitor* a1), (a0, a1))
VT_LAYER_SHELL(void, gtk_layer_set_namespace, (GtkWindow* a0, char const* a1), (a0, a1))
// clang-format on
