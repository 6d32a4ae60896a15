// Start at sign-in as an XDG autostart entry: a desktop entry in
// $XDG_CONFIG_HOME/autostart, which the session starts at sign-in unless it says Hidden=true or,
// for GNOME, X-GNOME-Autostart-enabled=false (what GNOME's own settings write to turn it off).

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/app_info.h"
#include "core/os_error.h"
#include "platform/autostart.h"
#include "platform/desktop_entry.h"
#include "platform/folder_io.h"
#include "platform/installation.h"

namespace vt::platform {
namespace {

// Keeps one desktop entry file in step with the user's choice to start the program at sign-in. The
// file itself is the only state: enabling writes it whole, disabling deletes it, and asking reads
// it afresh, so a change made in the desktop's own settings is seen too. The entry's path and
// program are worked out first and handed to the other calls, which touch nothing but that path,
// its folder and a temporary neighbour.
constexpr std::string_view kEntryGroup = "[Desktop Entry]";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Carriage return goes too, so "Hidden=true\r" from a file with CRLF line ends still compares
    // equal to "true".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Whether the main group of a desktop entry turns the entry off: Hidden=true, or
// X-GNOME-Autostart-enabled=false (space around '=' is ignored).
bool says_off(std::string_view text) {
    bool in_entry = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trim(text.substr(0, end));
        // The last line may lack a newline; npos + 1 would wrap to 0 and start the text over
        // without end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Keys count only inside the main group: Hidden=true under "[Desktop Action new]", or
            // before the first header, turns nothing off.
            in_entry = line == kEntryGroup;
            continue;
        }
        if (!in_entry || line.starts_with('#')) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, eq));
        const auto value = trim(line.substr(eq + 1));
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
}

// A desktop entry is a few hundred bytes; anything past this is not ours to read whole.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

}  // namespace

std::string autostart_entry_text(const std::filesystem::path& program) {
    std::string text;
    text += kEntryGroup;
    text += "\nType=Application\nName=";
    text += core::kProductName;
    // The switch stays outside the quoted argument, so a program path with spaces remains one word
    // and --background arrives as a separate one.
    text += "\nExec=" + desktop_exec_argument(program.native()) + " --background\n";
    text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    return text;
}

core::Result<AutostartEntry> this_program_autostart() {
    std::filesystem::path config;
    // An unset, empty or relative value is passed over and HOME is tried under the same test, so
    // the entry never lands relative to the working folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        config = std::filesystem::path(home) / ".config";
    } else {
        return core::fail("the user's configuration folder is unknown");
    }
    auto program = launch_path();
    if (program.empty()) return core::fail("this program's own file cannot be told");
    const auto name = std::string(core::kIdentifier) + ".desktop";
    return AutostartEntry{config / "autostart" / name, std::move(program)};
}

core::Result<bool> autostart_is_enabled(const AutostartEntry& entry) {
    const int fd = ::open(entry.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No entry means simply not enabled; other open errors are reported, so an unreadable file
        // isn't mistaken for off.
        if (errno == ENOENT) return false;
        return core::os_failure(errno);
    }
    std::string text;
    char buffer[4096];
    int error = 0;
    // The limit is checked before each read, so the text can pass it by up to 4095 bytes; a longer
    // file is judged by what was read.
    while (text.size() < kMaxEntryBytes) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Kept in a variable because close may overwrite errno. At the end of the file n is 0 and
        // error stays 0.
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error) return core::os_failure(error);
    return !says_off(text);
}

core::Result<void> autostart_enable(const AutostartEntry& entry) {
    std::error_code ec;
    std::filesystem::create_directories(entry.file.parent_path(), ec);
    if (ec) return core::os_failure(ec);
    const auto text = autostart_entry_text(entry.program);
    // Lies in the same folder, so it can be renamed over the entry, and its name doesn't end in
    // ".desktop", so the session won't take a leftover for an entry.
    const auto next = std::filesystem::path(entry.file).concat(".next");
    // Replaces the whole file, which also drops any Hidden=true or GNOME off switch that was in
    // it.
    ec = replace_file(entry.file, next,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (ec) {
        ::unlink(next.c_str());
        return core::os_failure(ec);
    }
    return {};
}

core::Result<void> autostart_disable(const AutostartEntry& entry) {
    // An entry already gone counts as success, so disabling twice is harmless.
    if (::unlink(entry.file.c_str()) != 0 && errno != ENOENT) return core::os_failure(errno);
    return {};
}

}  // namespace vt::platform
