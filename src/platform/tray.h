#pragma once
// The program's icon in the notification area and its menu: "Open Vellumtide", "Start with the
// computer" (a check item), a separator, "Quit Vellumtide". A left click on the icon opens the
// program; the menu opens on a right click. UI thread only.

#include <functional>
#include <memory>

namespace vt::platform {

// Each runs on the UI thread.
struct TrayActions {
    // "Open Vellumtide" and a left click on the icon.
    std::function<void()> open;
    // "Start with the computer": changes the setting and answers the check mark to show.
    std::function<bool()> toggle_start;
    // "Quit Vellumtide".
    std::function<void()> quit;
    // The check mark when the menu is built.
    std::function<bool()> is_start_enabled;
};

class Tray {
public:
    // Shows the icon for as long as the result lives. Never fails: where the system has no
    // notification area yet, the icon appears when one does.
    static std::unique_ptr<Tray> create(TrayActions actions);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct Impl;
    explicit Tray(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
