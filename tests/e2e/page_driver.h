#pragma once
// Driving the real shell from inside a test: a private profile and display set-up, and running
// JavaScript in a window's page while the UI loop keeps turning.

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/ui.h"
#include "platform/web_window.h"

namespace vt::e2e {

using namespace std::chrono_literals;

// Points the program's folders (runtime, configuration, data) into a fresh scratch folder and
// opens the display. Answers the scratch folder, or nothing without a display.
inline std::optional<std::filesystem::path> start_scratch_session(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    int argc = 1;
    std::string program = name;
    char* argv_storage[] = {program.data(), nullptr};
    char** argv = argv_storage;
    if (!platform::ui_init(&argc, &argv)) return std::nullopt;
    return fs::canonical(scratch);
}

// Runs `body` as an async function in the page and answers the JSON text of its result as the
// page's own JSON.stringify writes it (keys in the order the page holds them), "TIMEOUT", or
// "JSERROR <text>".
inline std::string eval(platform::WebWindow* window, const std::string& body,
                        std::chrono::milliseconds timeout = 20s) {
    // Shared with the callback, which may still come after a timeout.
    auto result = std::make_shared<std::optional<core::Result<std::string>>>();
    window->run_javascript(
        "const out = await (async () => {\n" + body +
            "\n})(); return out === undefined ? 'undefined' : JSON.stringify(out);",
        [result](core::Result<std::string> r) { *result = std::move(r); });
    if (!platform::ui_pump_until([&] { return result->has_value(); }, timeout)) return "TIMEOUT";
    if (!**result) return "JSERROR " + (*result)->error().text;
    boost::system::error_code ec;
    json::value text = json::parse(***result, ec);
    return !ec && text.is_string() ? std::string(text.get_string()) : ***result;
}

// Calls a command from the window's page as the web app does: its answer as JSON text, or
// "ERR " and the error's text.
inline std::string invoke(platform::WebWindow* window, const std::string& command,
                          const std::string& args) {
    return eval(window, "try { return await __VELLUMTIDE__.invoke('" + command + "', " + args +
                            "); } catch (e) { return 'ERR ' + e; }");
}

// Waits until the window shows a loaded page of the app with the bridge's API.
inline bool wait_for_app_page(platform::WebWindow* window) {
    for (int i = 0; i < 100; ++i) {
        if (eval(window, "return document.readyState === 'complete' && !!window.__VELLUMTIDE__") ==
            "true")
            return true;
        platform::ui_pump_until([] { return false; }, 100ms);
    }
    return false;
}

}  // namespace vt::e2e
