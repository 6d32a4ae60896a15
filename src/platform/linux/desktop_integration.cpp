#include "platform/desktop_integration.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "core/app_info.h"
#include "platform/desktop_entry.h"
#include "platform/installation.h"
#include "platform/linux/tray_icon.h"

// The SVG text, placed in the program by desktop_icon.S.
extern "C" const char vt_program_icon_svg[];
extern "C" const char vt_program_icon_svg_end[];

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

std::string identifier() {
    return std::string(core::kIdentifier);
}

void say(const std::string& what) {
    std::fprintf(stderr, "Vellumtide: %s\n", what.c_str());
}

// The menu entry as it is on disk, or nothing when there is none. An entry is a few hundred
// bytes; a larger file is the user's own and never read whole.
std::optional<std::string> read_entry(const fs::path& path) {
    constexpr std::size_t kMaxEntryBytes = 64 * 1024;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // One that is there but cannot be read is not ours to replace.
        std::error_code ec;
        if (fs::exists(path, ec) || ec) return std::string();
        return std::nullopt;
    }
    std::string held(kMaxEntryBytes + 1, '\0');
    in.read(held.data(), std::streamsize(held.size()));
    held.resize(std::size_t(in.gcount()));
    return held;
}

// launch_path() names the program through the installation's "current" link only for the copy
// installed for this user; any other copy (a build folder, an unpacked bundle) is named by its
// own file.
bool is_installed_copy(const fs::path& launch) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return !ec && launch != self;
}

// Writes `text` to `path` unless the file holds exactly that already. The new file is written
// beside the old one and renamed over it, so a reader never sees half a file.
void write_if_different(const fs::path& path, std::string_view text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string held((std::istreambuf_iterator<char>(in)), {});
            if (held == text) return;
        }
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
        out.flush();
        if (!out) {
            say("could not write " + path.string());
            fs::remove(temporary, ec);
            return;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        say("could not write " + path.string() + ": " + ec.message());
        fs::remove(temporary, ec);
    }
}

// Makes this program the handler of its link scheme when the scheme has none. Any handler
// already there stays, ours included: another program is the user's (or the system's) choice,
// and choosing ours again would rewrite the user's mimeapps.list on every start. The entry must
// already be where GIO looks for entries.
void claim_link_scheme() {
    const std::string scheme(core::kDeepLinkScheme);
    const std::string ours_id = identifier() + ".desktop";
    if (GAppInfo* current = g_app_info_get_default_for_uri_scheme(scheme.c_str())) {
        g_object_unref(current);
        return;
    }
    GDesktopAppInfo* ours = g_desktop_app_info_new(ours_id.c_str());
    if (!ours) {
        say("the desktop entry was not found, so vellumtide: links do not reach this program");
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(ours),
                                            ("x-scheme-handler/" + scheme).c_str(), &error)) {
        say(std::string("could not handle vellumtide: links: ") +
            (error ? error->message : "unknown error"));
        g_clear_error(&error);
    }
    g_object_unref(ours);
}

// The icon drawn at the sizes window managers and task bars ask for, for displays other than X11
// (there every window of ours puts it on its X window itself).
void use_icon_for_windows() {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        auto rgba = program_icon_rgba(size);
        if (!rgba) break;  // no SVG loader: the windows keep the toolkit's icon
        GBytes* bytes = g_bytes_new(rgba->data(), rgba->size());
        icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                               size, size, size * 4));
        g_bytes_unref(bytes);
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

}  // namespace

std::string_view program_icon_svg() {
    return std::string_view(vt_program_icon_svg,
                            std::size_t(vt_program_icon_svg_end - vt_program_icon_svg));
}

void ensure_desktop_integration() {
    const fs::path data = g_get_user_data_dir();
    const fs::path program = launch_path();
    if (system_package()) {
        // The package's own entry and icon serve, and its entry handles the link scheme.
        claim_link_scheme();
    } else if (program.empty()) {
        say("could not tell where this program is, so it is not added to the desktop");
    } else {
        // The entry is written when there is none. One this program wrote and no one changed is
        // brought up to date only by the installed copy, so that a copy run from a build folder
        // or a download does not take over the menu and the links; an entry the user changed
        // stays as it is.
        const fs::path entry = data / "applications" / (identifier() + ".desktop");
        const auto held = read_entry(entry);
        if (!held) {
            write_if_different(entry, menu_entry_text(program));
        } else if (const auto starts = menu_entry_program(*held);
                   starts && *starts != program && is_installed_copy(program)) {
            write_if_different(entry, menu_entry_text(program));
        }
        write_if_different(
            data / "icons" / "hicolor" / "scalable" / "apps" / (identifier() + ".svg"),
            program_icon_svg());
        claim_link_scheme();
    }
    use_icon_for_windows();
}

}  // namespace vt::platform
