/*
 * Judges archive entry names and link targets purely as text, without touching the disk. Both
 * functions walk the name through each_component and answer with a refusal text when it could lead
 * out of the folder.
 */
#include "engine/detail/entry_path.h"

namespace vt::engine {
namespace {

// Calls `fn` with each '/'-separated component of `path`, empty ones included; stops early
// when `fn` answers false.
template <class Fn>
void each_component(std::string_view path, Fn fn) {
    std::size_t start = 0;
    // `<=` lets a trailing slash yield a last empty component; after the final one, start is size
    // + 1 and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (!fn(path.substr(start, end - start))) return;
        start = end + 1;
    }
}

}  // namespace

EntryPath split_entry_path(std::string_view name) {
    if (name.starts_with('/')) return {{}, "Path is absolute: " + std::string(name)};
    EntryPath out;
    each_component(name, [&](std::string_view part) {
        if (part == "..") {
            out.parts.clear();
            out.refusal = "Path contains '..': " + std::string(name);
            return false;
        }
        if (!part.empty() && part != ".") out.parts.emplace_back(part);
        return true;
    });
    return out;
}

// `depth` is how many folders may be climbed before leaving. With depth 1, "../a" is accepted (1,
// 0, 1), while "../../a" is refused at the second "..", even if later parts would come back in.
std::optional<std::string> link_target_refusal(std::string_view link_target, std::size_t depth) {
    if (link_target.starts_with('/')) return "Link target is absolute: " + std::string(link_target);
    std::size_t level = depth;
    bool leaves = false;
    each_component(link_target, [&](std::string_view part) {
        if (part == "..") {
            if (level == 0) {
                leaves = true;
                return false;
            }
            --level;
        } else if (!part.empty() && part != ".") {
            ++level;
        }
        return true;
    });
    if (leaves) return "Link target leaves the folder: " + std::string(link_target);
    return std::nullopt;
}

}  // namespace vt::engine
