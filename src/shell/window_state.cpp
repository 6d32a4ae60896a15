/*
 * Converts between the remembered geometries and a JSON object with one member per window label.
 * Loading drops a bad entry and keeps the rest. Saving replaces the whole file, so a caller that
 * wants to keep the entries of windows not open now has to load, change and save, as
 * Windows::save_state does.
 */
#include "shell/window_state.h"

#include <fstream>
#include <span>
#include <sstream>

#include "core/json.h"
#include "platform/folder_io.h"

namespace vt::shell {
namespace {

// Accepts only numbers parsed as integers that fit an int: 1280 is read, while 1280.0 and
// 3000000000 count as missing.
std::optional<int> read_int(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v) return std::nullopt;
    if (v->is_int64() && v->get_int64() >= INT32_MIN && v->get_int64() <= INT32_MAX)
        return int(v->get_int64());
    return std::nullopt;
}

std::optional<bool> read_bool(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_bool()) return std::nullopt;
    return v->get_bool();
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    json::value root = json::parse(text.str(), ec);
    if (ec || !root.is_object()) return {};
    WindowStates states;
    for (const auto& [label, value] : root.get_object()) {
        const auto* o = value.if_object();
        if (!o) continue;
        auto x = read_int(*o, "x"), y = read_int(*o, "y");
        auto width = read_int(*o, "width"), height = read_int(*o, "height");
        // Position and size are required together, and only the size must be positive: a window
        // may well sit at a negative x or y. The flags below have defaults instead.
        if (!x || !y || !width || !height || *width <= 0 || *height <= 0) continue;
        WindowGeometry g{*x, *y, *width, *height};
        g.maximized = read_bool(*o, "maximized").value_or(false);
        g.fullscreen = read_bool(*o, "fullscreen").value_or(false);
        g.decorated = read_bool(*o, "decorated").value_or(true);
        states.emplace(std::string(label), g);
    }
    return states;
}

bool save_window_states(const std::filesystem::path& file, const WindowStates& states) {
    json::object root;
    for (const auto& [label, g] : states) {
        json::object o;
        o["x"] = g.x;
        o["y"] = g.y;
        o["width"] = g.width;
        o["height"] = g.height;
        o["maximized"] = g.maximized;
        o["fullscreen"] = g.fullscreen;
        o["decorated"] = g.decorated;
        root[label] = std::move(o);
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string text = json::serialize(root);
    // concat adds to the file name itself, so the temporary file lies in the same folder and the
    // rename stays within one file system.
    const auto next = std::filesystem::path(file).concat(".next");
    return !platform::replace_file(
        file, next, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vt::shell
