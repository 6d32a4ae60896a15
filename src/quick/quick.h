#pragma once
// Quick add: a small box over whatever app is in front, opened by a system-wide shortcut the
// web app chooses. The box hands the words to the main window's page and relays its answer;
// the host adds nothing itself.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "platform/global_shortcut.h"
#include "platform/screen.h"

namespace vt {

struct Quick {
    std::mutex lock;  // guards shortcut; held for the whole of a shortcut change (UI thread)
    std::optional<std::string> shortcut;  // the text now registered
};

}  // namespace vt

namespace vt::quick {

inline constexpr std::string_view kBoxLabel = "quick-add";
inline constexpr std::string_view kMainLabel = "main";
// The box's inner size in logical pixels.
inline constexpr int kBoxWidth = 620;
inline constexpr int kBoxHeight = 148;
// Submitted texts are cut to this many characters (code points).
inline constexpr std::size_t kMaxText = 300;

// Where the box goes, in physical pixels.
struct BoxPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const BoxPlace&, const BoxPlace&) = default;
};

// Centred horizontally on the work area, its vertical centre a third of the way down, never
// above the work area's top. Integer arithmetic, divisions truncated toward zero. Pure.
BoxPlace place_box(const platform::WorkArea& area);

// What the module reaches outside itself. The composition root fills the window functions once
// the windows exist; left empty (the headless harness) they mean "no such window".
struct Env {
    Quick& state;
    bridge::EventHub& events;
    // The display's shortcut service, or null where there is none.
    platform::GlobalShortcuts* shortcuts = nullptr;
    // All on the UI thread.
    std::function<bool(std::string_view label)> window_exists;
    std::function<bool()> box_visible;
    std::function<void()> hide_box;
    // Moves the box to `place` (centres it when nothing is given), shows it and focuses it.
    std::function<void(std::optional<BoxPlace> place)> show_box;
    std::function<std::optional<platform::WorkArea>()> pointer_work_area;
};

// quick_add_shortcut, quick_add_submit, quick_add_result, quick_add_hide. `env` outlives the
// table and the shortcut service.
void register_commands(bridge::CommandTable& table, Env& env);

// The shortcut's press: opens the box where the pointer is, or closes it when open. UI thread.
void toggle_box(Env& env);

}  // namespace vt::quick
