#pragma once
// What remote control this desktop really offers: whether its screen can be read and whether it
// takes synthetic pointer and keyboard input.

namespace vt::platform {

struct ControlFacts {
    bool frame = false;
    bool input = false;
};

// Asks the desktop (on Wayland, its remote-desktop session is made now if need be). Blocks for
// at most a few seconds. Any thread.
ControlFacts control_facts();

}  // namespace vt::platform
