// The shortcut as a custom keybinding in GNOME's keyboard settings (GSettings, which GNOME keeps
// in dconf): gnome-settings-daemon's media-keys plugin grabs the keys through the shell and runs
// our command line on a press, which hands kQuickAddArg to the running program.
//
// The program owns one entry of the list of custom keybindings, under a path of its own. Adding
// writes that entry and appends its path to the list if it is missing; removing takes out only
// that path. Every other entry, and the order of the list, stays as the user made it. The entry
// outlives the program on purpose: a press while the program is not running starts it with the
// box open.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/wayland/shortcuts.h"

namespace vt::platform::wayland {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomList = "custom-keybindings";
constexpr const char* kCustomSchema =
    "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kOurPath =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vellumtide-quick-add/";
// What GNOME's keyboard settings show for our entry.
constexpr const char* kOurName = "Vellumtide quick add";

struct Unref {
    void operator()(GSettings* s) const { g_object_unref(s); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

bool schema_installed(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

std::vector<std::string> read_list(GSettings* media_keys) {
    std::vector<std::string> out;
    gchar** paths = g_settings_get_strv(media_keys, kCustomList);
    for (gchar** p = paths; p && *p; ++p) out.emplace_back(*p);
    g_strfreev(paths);
    return out;
}

bool write_list(GSettings* media_keys, const std::vector<std::string>& paths) {
    std::vector<const gchar*> raw;
    for (const auto& p : paths) raw.push_back(p.c_str());
    raw.push_back(nullptr);
    return g_settings_set_strv(media_keys, kCustomList, raw.data());
}

// A path GSettings takes for a relocatable schema ("/a/b/"); it ends the program on any other,
// and the list is the user's to fill.
bool valid_path(const std::string& path) {
    return path.size() >= 2 && path.front() == '/' && path.back() == '/' &&
           path.find("//") == std::string::npos;
}

Settings entry(const std::string& path) {
    return Settings(g_settings_new_with_path(kCustomSchema, path.c_str()));
}

std::string read_string(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

// Whether two GNOME bindings name the same keys, however each is spelled ("<Primary>" and
// "<Control>", "<Ctrl>", upper-case letters).
bool same_keys(const std::string& a, const std::string& b) {
    guint key_a = 0, key_b = 0;
    GdkModifierType mods_a{}, mods_b{};
    gtk_accelerator_parse(a.c_str(), &key_a, &mods_a);
    gtk_accelerator_parse(b.c_str(), &key_b, &mods_b);
    return key_a != 0 && gdk_keyval_to_lower(key_a) == gdk_keyval_to_lower(key_b) &&
           mods_a == mods_b;
}

class GnomeKeybinding final : public GlobalShortcuts {
public:
    GnomeKeybinding() : media_keys_(g_settings_new(kMediaKeys)) {}

    core::Result<void> add(const std::string& text, std::function<void()>) override {
        auto parsed = parse_accelerator(text);
        if (!parsed) return std::unexpected(parsed.error());
        const std::string command = quick_add_command();
        if (command.empty()) return core::fail("the program's own file cannot be told");
        if (!g_settings_is_writable(media_keys_.get(), kCustomList))
            return core::fail("GNOME\u2019s keyboard settings cannot be changed here");
        const std::string binding = gnome_binding_text(*parsed);
        const std::vector<std::string> paths = read_list(media_keys_.get());
        for (const auto& path : paths) {
            if (path == kOurPath || !valid_path(path)) continue;
            Settings other = entry(path);
            if (same_keys(read_string(other.get(), "binding"), binding))
                return core::fail("GNOME\u2019s keyboard settings give these keys to \u201c" +
                                  read_string(other.get(), "name") + "\u201d");
        }
        Settings ours = entry(kOurPath);
        // The entry first, then the list: the settings daemon finds it complete when it sees it.
        const bool written = g_settings_set_string(ours.get(), "name", kOurName) &&
                             g_settings_set_string(ours.get(), "command", command.c_str()) &&
                             g_settings_set_string(ours.get(), "binding", binding.c_str());
        bool listed = written;
        if (written && std::find(paths.begin(), paths.end(), kOurPath) == paths.end()) {
            std::vector<std::string> more = paths;
            more.emplace_back(kOurPath);
            listed = write_list(media_keys_.get(), more);
        }
        g_settings_sync();
        if (!listed) return core::fail("GNOME\u2019s keyboard settings refused the keybinding");
        added_ = text;
        return {};
    }

    void remove(const std::string& text) override {
        if (added_ != text) return;
        added_.clear();
        std::vector<std::string> paths = read_list(media_keys_.get());
        const auto end = std::remove(paths.begin(), paths.end(), std::string(kOurPath));
        if (end != paths.end()) {
            paths.erase(end, paths.end());
            (void)write_list(media_keys_.get(), paths);
        }
        Settings ours = entry(kOurPath);
        for (const char* key : {"name", "command", "binding"}) g_settings_reset(ours.get(), key);
        g_settings_sync();
    }

private:
    Settings media_keys_;
    std::string added_;  // the caller's text of our entry, empty when none; UI thread only
};

}  // namespace

bool gnome_keybindings_available() {
    return schema_installed(kMediaKeys) && schema_installed(kCustomSchema);
}

std::unique_ptr<GlobalShortcuts> make_gnome_keybinding() {
    return std::make_unique<GnomeKeybinding>();
}

}  // namespace vt::platform::wayland
