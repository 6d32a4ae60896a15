#pragma once
// A window's place on the screen as the program remembers it between runs.

namespace vt::platform {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool operator==(const WindowGeometry&) const = default;
};

}  // namespace vt::platform
