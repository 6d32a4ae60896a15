#pragma once
// The shell's state objects: why the program stays alive without its window, whether the web
// app listens for deep links, and which devices the user let the pages use.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace vt {

struct Background {
    std::mutex reasons_lock;  // guards reasons; held only to insert, remove or copy
    // The web app's reasons to keep running when the main window is closed.
    std::set<std::string> reasons;
    // The close-to-tray notice has been shown in this run; goes to true once, never back.
    std::atomic<bool> notice_shown{false};
};

struct Links {
    // The main window's page listens for "open-link". Cleared whenever a page starts loading.
    std::atomic<bool> ready{false};
};

struct Access {
    std::mutex grants_lock;  // guards grants; held for one lookup or change
    // Device kind ("microphone", "camera", "clipboard", "screen", ...) to allowed or refused.
    std::map<std::string, bool> grants;
};

}  // namespace vt
