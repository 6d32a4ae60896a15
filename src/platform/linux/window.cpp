// Top-level GTK windows, each holding one web view.

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/runtime.h"
#include "platform/linux/tray_icon.h"
#include "platform/linux/wayland/layer_window.h"
#include "platform/linux/web_window_impl.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace vt::platform {
namespace {

// Finds the Impl behind a web view. Entries are raw pointers that own nothing: create() adds one
// and on_destroy() erases it, so an Impl is no longer reachable here once its window is gone.
std::map<WebKitWebView*, WebWindow::Impl*> g_owners;  // UI thread only
// Null until the first view exists, and again after that view's window is destroyed; the next
// window created then takes the role, even if other views are still open.
WebKitWebView* g_first_view = nullptr;                // views share its web process

// On commit the page object is replaced before document_committed runs, so the handler already
// finds the new document's page in impl->page. This also retires the page that create() made
// before the first load.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    switch (event) {
        case WEBKIT_LOAD_COMMITTED:
            impl->replace_page();
            if (impl->document_committed) impl->document_committed();
            break;
        case WEBKIT_LOAD_FINISHED:
            if (impl->load_finished) impl->load_finished();
            break;
        default:
            break;
    }
}

// GTK destroys the window when this returns FALSE and keeps it when this returns TRUE, the reverse
// of close_request's answer. Without a handler the close is allowed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    const bool allow = !impl->close_request || impl->close_request();
    return allow ? FALSE : TRUE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    auto& g = impl->geometry;
    if (!g) g.emplace();
    // Size and position are left alone while the window is maximized or fullscreen, so the record
    // keeps the values to return to. If it holds 1200x800 when the maximized flag is set, later
    // configure events on a 1920x1080 screen leave 1200x800 in place.
    if (!g->maximized && !g->fullscreen) {
        gtk_window_get_size(GTK_WINDOW(widget), &g->width, &g->height);
        gtk_window_get_position(GTK_WINDOW(widget), &g->x, &g->y);
    }
    g->decorated = gtk_window_get_decorated(GTK_WINDOW(widget));
    return FALSE;
}

// May run before any configure event, in which case it creates the record with only the state
// flags filled in. geometry() withholds such a record until it has a positive width.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    auto& g = impl->geometry;
    if (!g) g.emplace();
    g->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    g->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

// Whether X's keyboard focus is still on `widget`'s window or inside it. While a key grab is
// active (our own global shortcut's, from its press to its release), GDK reports the window as
// having lost the focus although X never moved it; such a focus-out is no loss.
bool x_focus_still_inside(GtkWidget* widget) {
    GdkWindow* own = gtk_widget_get_window(widget);
    // Outside X11 there is no X focus to ask about, so the focus-out that led here counts as a
    // real loss.
    if (!own || !GDK_IS_X11_WINDOW(own)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(own);
    const Window target = GDK_WINDOW_XID(own);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // Up the tree from the focus window; a toplevel is a few levels below the root at most.
    for (int depth = 0; depth < 16 && focus != None && focus != PointerRoot; ++depth) {
        // Compared before the parent is looked up, so focus on the toplevel itself matches at
        // once. With focus on a direct child, the first pass moves up to the parent and the second
        // matches.
        if (focus == target) return true;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
        // XQueryTree allocates the child list even though only the parent is wanted here, so it
        // has to be freed on each pass.
        if (children) XFree(children);
        // A window directly below the root has no further ancestors to try, so the focus belongs
        // to some other toplevel.
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    if (impl->focus_lost && !x_focus_still_inside(widget)) impl->focus_lost();
    return FALSE;
}

// Runs once per window, either from GTK's destroy signal or called directly by ~WebWindow(). The
// page is retired first, while impl->view is still set; the null pointers left at the end are what
// the other methods test to see that the window is gone.
void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<WebWindow::Impl*>(data);
    impl->retire_page();
    g_owners.erase(impl->view);
    if (g_first_view == impl->view) g_first_view = nullptr;
    impl->window = nullptr;
    impl->view = nullptr;
}

// The program's icon as window managers and task bars read it (_NET_WM_ICON), put on the X
// window directly: GDK's own icon list also makes an X icon pixmap, which keeps an X
// shared-memory segment of several megabytes mapped for the whole run. Made for each window from
// the drawn icons' cache and dropped once the X server has it: kept, the property's 700 kB of
// pixels would stay in the program's memory for as long as it runs, for a window made now and
// then.
void set_window_icon(GtkWidget* window) {
    // The window must be realized already, since the property is set on its X window; create()
    // realizes it just before calling this.
    GdkWindow* own = gtk_widget_get_window(window);
    if (!own || !GDK_IS_X11_WINDOW(own)) return;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> sizes;
    std::size_t length = 0;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        auto rgba = program_icon_rgba(size);
        if (!rgba) break;  // no SVG loader: the window keeps the toolkit's icon
        // Each icon takes two entries for width and height plus one per four-byte pixel: 1024
        // bytes of a 16x16 image give 2 + 256 = 258.
        length += 2 + rgba->size() / 4;
        sizes.emplace_back(size, std::move(*rgba));
    }
    if (sizes.empty()) return;
    // For 32-bit property data Xlib reads an array of C longs, which are 8 bytes wide on 64-bit
    // Linux. A vector of 32-bit integers would be misread there.
    std::vector<unsigned long> icon;
    icon.reserve(length);
    for (const auto& [size, p] : sizes) {
        icon.push_back(static_cast<unsigned long>(size));
        icon.push_back(static_cast<unsigned long>(size));
        // Turns R, G, B, A bytes into one 0xAARRGGBB number: 11 22 33 FF in hex becomes
        // 0xFF112233. The bound skips a trailing incomplete pixel.
        for (std::size_t i = 0; i + 3 < p.size(); i += 4)
            icon.push_back(static_cast<unsigned long>(p[i + 3]) << 24 |
                           static_cast<unsigned long>(p[i]) << 16 |
                           static_cast<unsigned long>(p[i + 1]) << 8 | p[i + 2]);
    }
    GdkDisplay* display = gdk_window_get_display(own);
    XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(own),
                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_ICON"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icon.data()),
                    static_cast<int>(icon.size()));
}

}  // namespace

// Returns null for a view that create() did not register or whose window has been destroyed, so
// callers must check.
WebWindow::Impl* impl_of(WebKitWebView* view) {
    auto it = g_owners.find(view);
    return it == g_owners.end() ? nullptr : it->second;
}

// Does nothing when there is no page, so repeated calls are harmless. page_gone gets a raw
// pointer, which is valid during the call because the reference is dropped only afterwards.
// Another holder of the shared pointer may keep the object alive, but by then retire() has been
// called on it.
void WebWindow::Impl::retire_page() {
    if (!page) return;
    page->retire();
    if (linux_impl::web_host().page_gone) linux_impl::web_host().page_gone(page.get());
    page.reset();
}

void WebWindow::Impl::replace_page() {
    retire_page();
    page = std::make_shared<linux_impl::ViewPage>(settings.label, view);
}

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Handlers are disconnected first, because gtk_widget_destroy() would otherwise emit signals into
// an Impl that is being torn down. on_destroy() is then called by hand to do the same cleanup, and
// since it clears impl_->window, the widget is kept in a local for the final destroy.
// close_request is not consulted on this path.
WebWindow::~WebWindow() {
    if (impl_->window) {
        g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
        g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
        GtkWidget* window = impl_->window;
        on_destroy(nullptr, impl_.get());
        gtk_widget_destroy(window);
    }
}

// Builds the window hidden: only the view inside is shown, and the toplevel appears with
// show_and_focus(). Signal handlers and g_owners hold the Impl's raw address, which stays valid
// because moving the unique_ptr does not move the object.
std::unique_ptr<WebWindow> WebWindow::create(const WindowSettings& s) {
    auto impl = std::make_unique<Impl>();
    impl->settings = s;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, s.title.c_str());
    gtk_window_set_default_size(w, s.width, s.height);
    if (s.min_width > 0 || s.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = s.min_width;
        hints.min_height = s.min_height;
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(w, s.resizable);
    gtk_window_set_decorated(w, s.decorated);
    gtk_window_set_keep_above(w, s.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, s.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, s.skip_taskbar);
    gtk_window_set_focus_on_map(w, s.focus_on_map);
    if (s.overlay) wayland::make_overlay(w);
    // Both coordinates are needed; with only one of them set the window is centred.
    if (s.x && s.y)
        gtk_window_move(w, *s.x, *s.y);
    else
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // GTK ignores the default size for a window that cannot be resized and shrinks it to its
    // content's request, so the wanted size is set as a request too.
    if (!s.resizable) gtk_widget_set_size_request(window, s.width, s.height);

    WebKitWebView* view = linux_impl::create_web_view(s.label, g_first_view);
    if (!g_first_view) g_first_view = view;
    // GdkRGBA channels run from 0 to 1, so a channel of 51 becomes 0.2. The alpha is fixed at
    // opaque.
    const GdkRGBA background{s.background.r / 255.0, s.background.g / 255.0, s.background.b / 255.0,
                             1.0};
    webkit_web_view_set_background_color(view, &background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    impl->window = window;
    impl->view = view;
    impl->page = std::make_shared<linux_impl::ViewPage>(s.label, view);
    g_owners[view] = impl.get();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), impl.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), impl.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), impl.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), impl.get());
    // Creates the GDK window without showing it, so the icon can be set before the window first
    // appears.
    gtk_widget_realize(window);
    set_window_icon(window);
    // Started after load-changed is connected, so the first commit reaches on_load_changed(). With
    // no URL the view stays unloaded until load() is called.
    if (!s.url.empty()) webkit_web_view_load_uri(view, s.url.c_str());
    return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

const std::string& WebWindow::label() const {
    return impl_->settings.label;
}

bool WebWindow::visible() const {
    // Reports GTK's shown flag, so a minimised or covered window still counts as visible.
    return impl_->window && gtk_widget_get_visible(impl_->window);
}

void WebWindow::show_and_focus() {
    if (!impl_->window) return;
    gtk_widget_show(impl_->window);
    gtk_window_present(GTK_WINDOW(impl_->window));
}

void WebWindow::hide() {
    if (impl_->window) gtk_widget_hide(impl_->window);
}

void WebWindow::unminimise() {
    if (impl_->window) gtk_window_deiconify(GTK_WINDOW(impl_->window));
}

void WebWindow::request_close() {
    // Sends a delete-event as the window's close button does, so on_delete() and its close_request
    // handler can still refuse.
    if (impl_->window) gtk_window_close(GTK_WINDOW(impl_->window));
}

void WebWindow::load(const std::string& url) {
    if (impl_->view) webkit_web_view_load_uri(impl_->view, url.c_str());
}

void WebWindow::move_to(int x, int y) {
    if (!impl_->window) return;
    // Overlays are positioned by the wayland module and receive x and y undivided.
    if (wayland::is_overlay(GTK_WINDOW(impl_->window))) {
        wayland::place_overlay(GTK_WINDOW(impl_->window), x, y);
        return;
    }
    // The incoming coordinates are device pixels, while GTK moves windows in scaled units. At
    // scale 2, (301, 150) becomes (150, 75), the division dropping the fraction.
    const int scale = std::max(1, gtk_widget_get_scale_factor(impl_->window));
    gtk_window_move(GTK_WINDOW(impl_->window), x / scale, y / scale);
}

void WebWindow::centre() {
    if (!impl_->window) return;
    if (wayland::is_overlay(GTK_WINDOW(impl_->window)))
        wayland::centre_overlay(GTK_WINDOW(impl_->window));
    else
        gtk_window_set_position(GTK_WINDOW(impl_->window), GTK_WIN_POS_CENTER);
}

bool WebWindow::alive() const {
    return impl_->window != nullptr;
}

// Position and size measure different things: x and y are the outer corner including the window
// manager's frame, while width and height come from GTK and leave that frame out. Empty when the
// window is gone or not yet realized.
std::optional<WindowFrame> WebWindow::frame() const {
    if (!impl_->window) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(impl_->window);
    if (!gdk) return std::nullopt;
    WindowFrame f;
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdk, &outer);
    f.x = outer.x;
    f.y = outer.y;
    gtk_window_get_size(GTK_WINDOW(impl_->window), &f.width, &f.height);
    return f;
}

std::optional<WindowGeometry> WebWindow::geometry() const {
    if (impl_->geometry && impl_->geometry->width > 0) return impl_->geometry;
    return std::nullopt;
}

void WebWindow::restore_geometry(const WindowGeometry& g) {
    // A record without a positive size is ignored as a whole, including its state flags.
    if (!impl_->window || g.width <= 0 || g.height <= 0) return;
    GtkWindow* w = GTK_WINDOW(impl_->window);
    gtk_window_resize(w, g.width, g.height);
    // Only to a place that is on a monitor now; otherwise the window stays centred.
    GdkDisplay* display = gtk_widget_get_display(impl_->window);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        // Tests the top-left corner only, with the right and bottom edges excluded. For a work
        // area starting at x = 0 and 1920 wide, x = 1919 is accepted and x = 1920 must match
        // another monitor.
        if (g.x >= area.x && g.y >= area.y && g.x < area.x + area.width &&
            g.y < area.y + area.height) {
            gtk_window_move(w, g.x, g.y);
            break;
        }
    }
    gtk_window_set_decorated(w, g.decorated);
    // Applied after the resize and move, so that leaving the maximized or fullscreen state can
    // return to the restored size.
    if (g.maximized) gtk_window_maximize(w);
    if (g.fullscreen) gtk_window_fullscreen(w);
    // Stored at once so geometry() can answer before any event arrives. With a maximized or
    // fullscreen flag set, it also keeps on_configure() from replacing the normal size with the
    // enlarged one.
    impl_->geometry = g;
}

void WebWindow::on_load_finished(std::function<void()> handler) {
    impl_->load_finished = std::move(handler);
}

void WebWindow::on_focus_lost(std::function<void()> handler) {
    impl_->focus_lost = std::move(handler);
}

void WebWindow::on_document_committed(std::function<void()> handler) {
    impl_->document_committed = std::move(handler);
}

// The handler returns true to let the window close. A later call replaces the earlier handler, and
// an empty function allows every close again.
void WebWindow::on_close_request(std::function<bool()> handler) {
    impl_->close_request = std::move(handler);
}

// Runs body as the body of an async function, so it must use return to hand back a value. done
// receives the value as JSON text, so a returned string arrives with its quotes, or a failure.
// With no view, done is called before this method returns.
void WebWindow::run_javascript(const std::string& body,
                               std::function<void(core::Result<std::string>)> done) {
    if (!impl_->view) {
        done(core::fail("the window is gone"));
        return;
    }
    // The C callback carries only a pointer, so the handler is moved to the heap; the unique_ptr
    // in the callback takes it back and frees it on both the success and the failure path.
    auto* callback = new std::function<void(core::Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        impl_->view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(core::Result<std::string>)>> done(
                static_cast<std::function<void(core::Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string text = error ? error->message : "script failed";
                if (error) g_error_free(error);
                (*done)(core::fail(std::move(text)));
                return;
            }
            char* json_text = jsc_value_to_json(value, 0);
            // jsc_value_to_json() gives null for a value with no JSON form, such as undefined from
            // a script that returns nothing; done then gets the text "null". The text is copied
            // here because the C string is freed next.
            std::string out = json_text ? json_text : "null";
            g_free(json_text);
            g_object_unref(value);
            (*done)(std::move(out));
        },
        callback);
}

}  // namespace vt::platform

namespace vt::platform {

// Lets page script post a message to the "echo" handler and receive the same value back through
// the promise that postMessage returns. Does nothing once the view is gone.
void WebWindow::install_echo_channel() {
    if (!impl_->view) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(impl_->view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         // The reply is given before the handler returns, so no reference to it
                         // has to be kept; TRUE tells WebKit that the message was handled.
                         webkit_script_message_reply_return_value(reply, message);
                         return TRUE;
                     }),
                     nullptr);
}

}  // namespace vt::platform
