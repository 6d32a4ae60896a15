#pragma once
// The program's per-user folders: the roaming configuration folder (granted folders, window
// state) and the local data folder (engine builds, models), each named by the identifier.

#include <filesystem>

namespace vt::core {

struct AppDirs {
    std::filesystem::path config;  // $XDG_CONFIG_HOME/app.tembrix.vellumtide
    std::filesystem::path data;    // $XDG_DATA_HOME/app.tembrix.vellumtide
};

AppDirs user_app_dirs();
// The same layout under one folder, for the headless harness.
AppDirs app_dirs_under(const std::filesystem::path& root);

}  // namespace vt::core
