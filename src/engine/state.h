#pragma once
// The Engine state object: the registry of running downloads and the slot of the running
// engine server. Each member has its own lock, held only to look up, insert, take out or
// inspect; never across a download, a process wait or an emit.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/cancel_signal.h"
#include "platform/process.h"

namespace vt {

// The engine server that runs now: its process (owned here; dropping the record kills and
// reaps it), the model's local name and the build it was started with.
struct RunningServer {
    platform::ChildProcess process;
    std::string model;
    std::string build;
};

struct Engine {
    // Guards downloads. Held by the registry operations only (engine/registry.cpp).
    std::mutex downloads_lock;
    // The firing side of each running download's cancel signal, by key: "engine" for the
    // engine installation, the model's local name for a model download.
    std::map<std::string, core::CancelTrigger, std::less<>> downloads;

    // Guards server. Held only to put in, take out or inspect the record; never while a
    // process is terminated or waited for.
    std::mutex server_lock;
    std::optional<RunningServer> server;
};

}  // namespace vt
