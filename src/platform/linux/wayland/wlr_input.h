#pragma once
// Synthetic input on wlroots desktops (sway and its kin) through their virtual-keyboard and
// virtual-pointer protocols, on a Wayland connection of our own: no portal and no consent
// dialog, the compositor lets any of its clients do this.

#include <span>

#include "core/result.h"
#include "platform/input.h"

namespace vt::platform::wayland {

// Whether the compositor named by $WAYLAND_DISPLAY offers both protocols and a seat. Any thread.
bool wlr_input_available();

// Sends the records in order, as send_input does. Any thread; calls are serialised.
core::Result<void> wlr_send_input(std::span<const InputRecord> records);

}  // namespace vt::platform::wayland
