#pragma once
// What every command may reach: the state objects, the event hub and the runtime.

#include "bridge/events.h"
#include "core/app_dirs.h"
#include "core/runtime.h"
#include "shell/state.h"

namespace vt {

struct AppContext {
    AppState& state;
    bridge::EventHub& events;
    core::Runtime& runtime;
    core::AppDirs dirs;
};

}  // namespace vt
