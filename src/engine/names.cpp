/*
 * Text rules for the names, tokens and log text the engine handles; nothing here touches the disk
 * or the network, and no state is shared. The hub checks rest on segments_ok, which vets a path
 * piece by piece. A repo and file that pass can be flattened by local_model_name into one file
 * name, and is_local_model_name vets such names when they come back.
 */
#include "engine/detail/names.h"

#include <algorithm>
#include <deque>

namespace vt::engine {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // ASCII letters only, so the result does not depend on the locale.
    for (auto& c : out) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return out;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every "/"-separated segment is non-empty, not "." or "..", and made of allowed characters.
bool segments_ok(std::string_view text, std::string_view extra, std::size_t* count) {
    std::size_t n = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view seg = text.substr(start, end - start);
        // An empty text, a leading or trailing slash and a double slash all produce an empty
        // segment and are refused here.
        if (seg.empty() || seg == "." || seg == "..") return false;
        for (char c : seg) {
            if (!is_ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
        }
        ++n;
        if (end == text.size()) break;
        start = end + 1;
    }
    *count = n;
    return true;
}

}  // namespace

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Must precede the loop below, which reads up to s[i + len - 1].
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        // `min` is indexed by sequence length and refuses overlong forms: C0 AF decodes to 0x2F,
        // below the 0x80 a two-byte form must reach. Surrogates and values past 0x10FFFF are
        // refused too.
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Refuses control characters, line breaks among them. Bytes from 0x80 up pass, and so does an
// empty token.
bool is_token_text(std::string_view token) {
    for (char c : token) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// The suffix may be in either case. ".." is refused anywhere, even inside "a..b.gguf", and so is a
// leading dot.
bool is_local_model_name(std::string_view name) {
    return lower(name).ends_with(".gguf") && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
           !name.starts_with('.');
}

// Exactly two segments, as in "org/model".
bool is_hub_repo(std::string_view repo) {
    std::size_t count = 0;
    return segments_ok(repo, "-._", &count) && count == 2;
}

// Any folder depth will do, so the count is not looked at.
bool is_hub_model_file(std::string_view file) {
    std::size_t count = 0;
    return lower(file).ends_with(".gguf") && segments_ok(file, "+-._", &count);
}

std::string local_model_name(std::string_view repo, std::string_view file) {
    std::string out;
    const auto flat = [&](std::string_view s) {
        for (char c : s) {
            if (c == '/')
                out += "__";
            else
                out += c;
        }
    };
    flat(repo);
    out += "__";
    flat(file);
    return out;
}

// Clamped while still 64 bits wide: 4294967296 becomes 131072, where narrowing first would make it
// 0. A context of 0 becomes 2048.
std::uint32_t clamp_context(std::uint64_t context) {
    return std::uint32_t(std::clamp<std::uint64_t>(context, 2048, 131072));
}

std::string model_alias(std::string_view name) {
    while (name.ends_with(".gguf")) name.remove_suffix(5);
    return std::string(name);
}

// Returns the last six lines that are not blank, or nothing when the text is not UTF-8. The kept
// views point into `text` and are copied only at the end.
std::string log_tail(std::string_view text) {
    if (!is_utf8(text)) return {};
    std::deque<std::string_view> kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) {
            kept.push_back(line);
            if (kept.size() > 6) kept.pop_front();
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& line : kept) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

}  // namespace vt::engine
