#pragma once
// A top-level window showing one web view of the app's own origin, with the command bridge
// injected into every page. UI thread only, like every method here.

#include <cstdint>
#include <functional>
#include <memory>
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
    Rgb background{255, 255, 255};
    std::string url;  // loaded at creation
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
    void load(const std::string& url);
    // Moves the window's top-left corner to (x, y) in physical pixels of the screen.
    void move_to(int x, int y);
    // Centres the window on its screen.
    void centre();

    // The window's geometry as the window-state file keeps it: the last size and position it
    // had while neither maximised nor full-screen, and those two states.
    std::optional<WindowGeometry> geometry() const;
    // Moves the window to a remembered place, if that place is on a screen today.
    void restore_geometry(const WindowGeometry& geometry);

    // A page finished loading / started loading.
    void on_load_finished(std::function<void()> handler);
    void on_load_started(std::function<void()> handler);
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
