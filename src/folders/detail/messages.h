#pragma once
// The folder commands' failure texts, word for word as the web app shows them.

#include <string_view>

namespace vt::folders::detail {

inline constexpr std::string_view kNotThere = "That file or folder is not there any more.";
inline constexpr std::string_view kNotLetIn =
    "Vellumtide may only open folders you have let it into (Settings \u203a This computer).";
inline constexpr std::string_view kTurnOnChanges =
    "Turn on Allow changes for this folder first (Files \u203a Access).";
inline constexpr std::string_view kFolderNotLetIn = "That folder is not let in.";

inline constexpr std::string_view kIsAFolder = "That is a folder.";
// A named pipe, a device or a socket: reading one could wait for ever.
inline constexpr std::string_view kNotAFile = "That is not a file.";
inline constexpr std::string_view kTextTooLarge =
    "That file is too large to read here (over 2 MB).";
inline constexpr std::string_view kBytesTooLarge =
    "That file is too large to open here (over 25 MB).";
inline constexpr std::string_view kNothingToWrite = "Nothing to write.";
inline constexpr std::string_view kNoFolderGiven = "No folder given.";
inline constexpr std::string_view kNotAFolder = "That is not a folder.";
inline constexpr std::string_view kFileThere = "A file of that name is there already.";
inline constexpr std::string_view kSomethingThere = "Something of that name is there already.";
inline constexpr std::string_view kRenameRoot =
    "A folder you let in is renamed on the computer itself.";
inline constexpr std::string_view kCannotRename = "That cannot be renamed.";
inline constexpr std::string_view kRemoveRoot =
    "A folder you let in is deleted on the computer itself.";
inline constexpr std::string_view kNothingToSave = "Nothing to save.";

// The answer when no dialog service was set up (only the headless harness without
// --dialog-answer runs so).
inline constexpr std::string_view kNoDialogs = "Vellumtide cannot show a dialog here.";

}  // namespace vt::folders::detail
