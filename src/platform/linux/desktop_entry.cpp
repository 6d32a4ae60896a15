/*
 * Writes the text of the app's menu entry and reads the program's path back out of such a text.
 * `desktop_exec_argument` encodes the path in two layers, quoting first and then file escapes with
 * doubled percent signs, and `read_exec_argument` undoes them in reverse order.
 * `menu_entry_program` accepts a path only if `menu_entry_text` turns it back into the same text,
 * so a change to that wording makes entries written before it unrecognized.
 */
#include "platform/desktop_entry.h"

#include "core/app_info.h"

namespace vt::platform {
namespace {

constexpr std::string_view kExecKey = "\nExec=";
constexpr std::string_view kExecEnd = " %u\n";

// Undoes desktop_exec_argument; nothing for a value it cannot have written.
std::optional<std::string> read_exec_argument(std::string_view value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\') {
            if (++i == value.size()) return std::nullopt;
            switch (value[i]) {
                case '\\':
                    c = '\\';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                default:
                    return std::nullopt;
            }
        } else if (c == '%') {
            // A lone percent sign would start a field code such as `%u`, so only the doubled form
            // stands for the character.
            if (++i == value.size() || value[i] != '%') return std::nullopt;
        }
        unescaped += c;
    }
    // The size test keeps a single quote mark from counting as both the opening and the closing
    // one.
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"')
        return std::nullopt;
    std::string arg;
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '\\') ++i;
        // In `"a\"` the backslash takes the last quote, which leaves the argument unclosed.
        if (i + 1 >= unescaped.size()) return std::nullopt;
        arg += unescaped[i];
    }
    return arg;
}

}  // namespace

std::string desktop_exec_argument(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The second layer also doubles the backslashes that quoting added: `a$b` is `"a\$b"` after
    // the first loop and `"a\\$b"` after this one.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '%':
                out += "%%";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string menu_entry_text(const std::filesystem::path& program) {
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    text += core::kProductName;
    text += "\nComment=Your notes, folders and local models in one place";
    text += kExecKey;
    text += desktop_exec_argument(program.native());
    text += kExecEnd;
    text += "Icon=";
    text += core::kIdentifier;
    text += "\nTerminal=false\nCategories=Office;Utility;\nMimeType=x-scheme-handler/";
    text += core::kDeepLinkScheme;
    text += ";\nStartupWMClass=";
    text += core::kProductName;
    text += "\n";
    return text;
}

std::optional<std::filesystem::path> menu_entry_program(std::string_view text) {
    const auto start = text.find(kExecKey);
    if (start == std::string_view::npos) return std::nullopt;
    const auto from = start + kExecKey.size();
    // The first match ends the argument, because an encoded path cannot contain this text: its
    // percent signs are doubled and its newlines escaped.
    const auto end = text.find(kExecEnd, from);
    if (end == std::string_view::npos) return std::nullopt;
    auto program = read_exec_argument(text.substr(from, end - from));
    // Anything else in the text differs unless the whole entry is what we would write.
    if (!program || menu_entry_text(*program) != text) return std::nullopt;
    return std::filesystem::path(*program);
}

}  // namespace vt::platform
