#pragma once
// folders.json: its strict reader and its pretty writer.

#include <optional>
#include <string>
#include <string_view>

#include "folders/folder.h"

namespace vt::folders::detail {

// The list, or nothing when the text is not exactly a folders.json: the top level must be an
// array of objects with `path` (string), `name` (string), `added` (non-negative integer) and
// optionally `changes` (boolean); other keys are ignored. Invalid UTF-8, a duplicate key in any
// object, a wrong type, a missing key or trailing non-white-space makes it nothing.
std::optional<FolderList> parse_folders_json(std::string_view text);

// Pretty-printed, two spaces a level, keys in the order of Folder; "[]" when empty.
std::string write_folders_json(const FolderList& list);

}  // namespace vt::folders::detail
