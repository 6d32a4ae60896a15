#pragma once
// What every command may reach: the state objects, the event hub, the runtime, the program's
// folders, the local-file scope and the system dialogs.

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "bridge/events.h"
#include "core/app_dirs.h"
#include "core/runtime.h"
#include "engine/constants.h"
#include "platform/dialogs.h"
#include "shell/local_files.h"
#include "shell/state.h"

namespace vt {

// Seams for the headless harness and the tests. The program leaves every one at its default,
// which is what users get.
struct TestSeams {
    // The agent endpoint's port (0: a free port chosen by the system), how long a request
    // waits for the web app's answer, and how long an agent has to send its whole request.
    std::uint16_t mcp_port = mcp::kAgentPort;
    std::chrono::milliseconds mcp_answer_wait{120000};
    std::chrono::milliseconds mcp_read_deadline{30000};

    // The engine and its models: the code host and model hub origins, a certificate authority
    // file to trust instead of the system's roots (empty: the system's), the engine server's
    // port, how long a started server may take to become healthy, and the size and SHA-256 of
    // engine archives by file name (for archives the tests build).
    std::string engine_code_host = std::string(engine::kCodeHostOrigin);
    std::string engine_model_hub = std::string(engine::kModelHubOrigin);
    std::string engine_ca_file;
    std::uint16_t engine_port = engine::kEnginePort;
    std::chrono::milliseconds engine_health_limit = engine::kHealthLimit;
    std::map<std::string, std::pair<std::uint64_t, std::string>> engine_archive_facts;
};

struct AppContext {
    AppState& state;
    bridge::EventHub& events;
    core::Runtime& runtime;
    core::AppDirs dirs;
    shell::LocalScope& scope;
    TestSeams seams = {};
    // The system's file dialogs: GTK's in the program, a fixed answer in the harness. Set
    // before the first command; without it folder_pick and save_file fail.
    platform::Dialogs* dialogs = nullptr;
};

}  // namespace vt
