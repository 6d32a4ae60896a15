#pragma once
// What every command may reach: the state objects, the event hub, the runtime, the program's
// folders and the local-file scope.

#include <chrono>
#include <string>

#include "bridge/events.h"
#include "core/app_dirs.h"
#include "core/runtime.h"
#include "shell/local_files.h"
#include "shell/state.h"

namespace vt {

// Seams for the headless harness and the tests. The program leaves every one at its default,
// which is what users get.
struct TestSeams {};

struct AppContext {
    AppState& state;
    bridge::EventHub& events;
    core::Runtime& runtime;
    core::AppDirs dirs;
    shell::LocalScope& scope;
    TestSeams seams = {};
};

}  // namespace vt
