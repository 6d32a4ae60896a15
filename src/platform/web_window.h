#pragma once
// A top-level window showing one web view of the app's own origin, with the command bridge
// injected into every page. UI thread only, like every method here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/call.h"
#include "bridge/page.h"
#include "core/result.h"
#include "core/web.h"
#include "platform/window_geometry.h"

namespace vt::platform {

// The private scheme of the app's own origin and the scheme of the local-file protocol.
inline constexpr std::string_view kAppScheme = "vellumtide-app";
inline constexpr std::string_view kAppOrigin = "vellumtide-app://localhost";
inline constexpr std::string_view kFileScheme = "vellumtide-file";

using core::WebRequest;

// The devices a page may ask to use.
enum class Device { Microphone, Camera, Clipboard, Screen };
// allow, deny, or ask the user (a small question naming the devices).
enum class Permission { Allow, Deny, Ask };
// Load the address, hand it to the user's default handler instead, or refuse it.
enum class Navigation { Load, Outside, Refuse };
// Who may be behind a page's request. The engine does not say which frame asks for a device or
// navigates; a document that never held a frame of another origin (the web process extension
// reports each one) asks for itself, any other may be asking for such a frame.
enum class Requester { App, MaybeOutside };
// What is known of a navigation besides its address.
struct NavigationContext {
    Requester requester = Requester::MaybeOutside;
    bool user_gesture = false;  // a click or key press of the user started it
};

// What every web view needs from the shell; installed once before the first window.
struct WebHost {
    std::function<void(const std::shared_ptr<bridge::Page>&, bridge::Invocation, bridge::Reply)>
        dispatch;
    // The answers of the two schemes. They run on a worker thread, never the UI thread, since
    // they may wait on the disk, and several may run at once. The answer's body is streamed to
    // the page from another worker thread as the page reads it.
    std::function<core::WebResponse(const WebRequest&)> serve_app;
    std::function<core::WebResponse(const WebRequest&)> serve_file;
    std::function<void(const bridge::Page*)> page_gone;

    // The policies every web view applies, on the UI thread. Unset, everything is allowed.
    // The answer for one device a page asks for.
    std::function<Permission(Device, Requester)> permission;
    // The view is about to load `address` as its document.
    std::function<Navigation(const std::string& address, const NavigationContext&)> navigation;
    // Hands an address the view will not load to the user's default handler (any thread).
    std::function<void(const std::string& address)> open_outside;
    // A page asked to open `address` in a new window (window.open, a link to a new window). The
    // shell opens a window of its own or hands the address on; the web view opens none itself.
    std::function<void(const std::string& address)> new_window;
    // A page started a download of `address` (a link with `download`, an attachment, a blob);
    // the server or the page suggests `name`. The shell answers through `done`, once, on the UI
    // thread: where to save it, or nothing to refuse it. Nothing is written before the answer.
    // Unset, every download is refused.
    using DownloadDone = std::function<void(std::optional<std::filesystem::path>)>;
    std::function<void(const std::string& address, const std::string& name, DownloadDone done)>
        download;
    // The web engine's stand-in microphone and camera instead of real ones, for tests that must
    // not depend on the machine's hardware.
    bool mock_capture_devices = false;
};
void install_web_host(WebHost host);

struct Rgb {
    std::uint8_t r, g, b;
};

struct WindowSettings {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool decorated = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus_on_map = true;
    // A small box above every window, put where move_to says: on Wayland desktops with a layer
    // shell an overlay surface (elsewhere on Wayland the compositor places every window itself).
    bool overlay = false;
    Rgb background{255, 255, 255};
    std::string url;  // loaded at creation
    // Where the window's frame goes, its top-left corner in logical pixels; centred without.
    std::optional<int> x, y;
};

// A window's frame on the screen, in logical pixels: the top-left corner of its frame and the
// size of its inside.
struct WindowFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class WebWindow {
public:
    // Created hidden.
    static std::unique_ptr<WebWindow> create(const WindowSettings& settings);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const;
    bool visible() const;
    void show_and_focus();
    void hide();
    void unminimise();
    // Asks the window to close, as its close button does (the close handler decides).
    void request_close();
    void load(const std::string& url);
    // Moves the window's top-left corner to (x, y) in physical pixels of the screen.
    void move_to(int x, int y);
    // Centres the window on its screen.
    void centre();

    // Where the window is now, if the window system says.
    std::optional<WindowFrame> frame() const;
    // Whether the window still exists (the user may have closed it).
    bool alive() const;

    // The window's geometry as the window-state file keeps it: the last size and position it
    // had while neither maximised nor full-screen, and those two states.
    std::optional<WindowGeometry> geometry() const;
    // Moves the window to a remembered place, if that place is on a screen today.
    void restore_geometry(const WindowGeometry& geometry);

    // A page finished loading.
    void on_load_finished(std::function<void()> handler);
    // A new document replaced the view's page: a load that got as far as its answer and was
    // let through. Loads cancelled before that, and moves within the page, are no new document.
    void on_document_committed(std::function<void()> handler);
    // The user asked to close the window; answer true to let it close.
    void on_close_request(std::function<bool()> handler);
    // The window lost the keyboard focus to another window (not to a key grab in progress).
    void on_focus_lost(std::function<void()> handler);

    // Runs `body` as an async function in the page's own world and answers its result as JSON
    // text (promises are awaited). For tests and benchmarks that drive the real page.
    void run_javascript(const std::string& body,
                        std::function<void(core::Result<std::string>)> done);

    // Gives the page a bare message channel beside the bridge, window.webkit.messageHandlers
    // .echo, which answers every message with itself. For benchmarks that compare the bridge
    // with the web view's own round trip.
    void install_echo_channel();

    struct Impl;

private:
    explicit WebWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
