/*
 * Turns the text of folders.json into a FolderList and back. Reading makes two passes over the
 * same text: DuplicateKeys rejects a repeated key, then Boost.JSON builds a value from which
 * folder_from takes one Folder per array item. Both passes share strict_options, and a failure at
 * either stage discards the whole list, so a caller gets the complete list or nothing. Writing
 * builds the text by hand, which fixes the key order and layout.
 */
#include "folders/detail/folders_json.h"

#include <set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "core/json.h"

namespace vt::folders::detail {
namespace {

// Deep enough for any hand-edited file, shallow enough that hostile nesting costs nothing.
constexpr std::size_t kMaxDepth = 128;

json::parse_options strict_options() {
    json::parse_options options;
    options.max_depth = kMaxDepth;
    return options;  // no comments, no trailing commas, UTF-8 checked
}

// A SAX pass that fails on the first key seen twice in one object; Boost.JSON's value parser
// would silently keep one of them.
class DuplicateKeys {
public:
    // Boost.JSON requires these four constants of a handler; the largest size_t sets no practical
    // limit.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t, json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        // One set per open object, so {"a":{"a":1}} passes: the inner key goes into its own set.
        keys_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        keys_.pop_back();
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        key_.append(s.data(), s.size());
        const bool fresh = keys_.back().insert(std::move(key_)).second;
        // A refused insert may leave the moved string intact, so it is cleared before the next
        // key.
        key_.clear();
        if (!fresh) ec = json::error::syntax;
        return fresh;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    std::vector<std::set<std::string>> keys_;
    std::string key_;
};

// Also true for malformed or too deeply nested text, since any parse error sets ec. Passing false
// says that no more input follows, which makes cut-off text an error; text after the document is
// left for the second parse to refuse.
bool has_duplicate_keys(std::string_view text) {
    json::basic_parser<DuplicateKeys> parser(strict_options());
    json::error_code ec;
    parser.write_some(false, text.data(), text.size(), ec);
    return static_cast<bool>(ec);
}

std::optional<Folder> folder_from(const json::value& v) {
    const auto* obj = v.if_object();
    if (!obj) return std::nullopt;
    const auto* path = obj->if_contains("path");
    const auto* name = obj->if_contains("name");
    const auto* added = obj->if_contains("added");
    const auto* changes = obj->if_contains("changes");
    if (!path || !path->is_string() || !name || !name->is_string() || !added) return std::nullopt;
    Folder f;
    f.path = std::string(path->get_string());
    f.name = std::string(name->get_string());
    // The parser stores an integer as int64 when it fits, so 5 takes the second branch and only
    // values above 9223372036854775807 take this one. Both -1 and 5.0 are refused.
    if (added->is_uint64()) {
        f.added = added->get_uint64();
    } else if (added->is_int64() && added->get_int64() >= 0) {
        f.added = static_cast<std::uint64_t>(added->get_int64());
    } else {
        return std::nullopt;
    }
    // An absent key keeps Folder's default, but null is present and not a boolean, so it is
    // refused.
    if (changes) {
        if (!changes->is_bool()) return std::nullopt;
        f.changes = changes->get_bool();
    }
    return f;
}

}  // namespace

std::optional<FolderList> parse_folders_json(std::string_view text) {
    if (has_duplicate_keys(text)) return std::nullopt;
    json::error_code ec;
    json::value doc =
        json::parse(json::string_view(text.data(), text.size()), ec, {}, strict_options());
    if (ec) return std::nullopt;
    const auto* array = doc.if_array();
    if (!array) return std::nullopt;
    FolderList list;
    list.reserve(array->size());
    for (const auto& item : *array) {
        auto folder = folder_from(item);
        if (!folder) return std::nullopt;
        list.push_back(std::move(*folder));
    }
    return list;
}

std::string write_folders_json(const FolderList& list) {
    if (list.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Folder& f = list[i];
        out += "  {\n    \"path\": ";
        core::append_json_string(out, f.path);
        out += ",\n    \"name\": ";
        core::append_json_string(out, f.name);
        out += ",\n    \"added\": " + std::to_string(f.added);
        out += ",\n    \"changes\": ";
        out += f.changes ? "true" : "false";
        // The comma depends on a next item: of two folders, the first closes with "}," and the
        // second with "}".
        out += i + 1 < list.size() ? "\n  },\n" : "\n  }\n";
    }
    out += "]";
    return out;
}

}  // namespace vt::folders::detail
