#pragma once
// The Engine state object: the registry of running downloads and the slot of the running
// engine server. Each member has its own lock, held only to look up, insert, take out or
// inspect; never across a download, a process wait or an emit.

#include <atomic>
#include <cstdint>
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

// One running download: the firing side of its cancel signal and the number it was registered
// under, so that only its own registration can remove it (a retry under the same key gets a
// new number).
struct RunningDownload {
    std::uint64_t number = 0;
    core::CancelTrigger trigger;
    core::CancelWatch ended;  // fires once the download has wholly ended
};

struct Engine {
    // Guards downloads, next_download, ending and closed. Held by the registry operations only
    // (engine/common.cpp).
    std::mutex downloads_lock;
    // By key: "engine" for the engine installation, the model's local name for a model
    // download.
    std::map<std::string, RunningDownload, std::less<>> downloads;
    std::uint64_t next_download = 1;
    // Cancelled downloads that may still be ending, by key: the `ended` watch taken out of the
    // registry by cancel_download. A new download under the key waits for it before it touches
    // the partial file or the staging folder the two share.
    std::map<std::string, core::CancelWatch, std::less<>> ending;
    // Set once by cancel_all_downloads at exit: no download registers after it.
    bool closed = false;

    // Set with `closed`; read without a lock by a starting engine server's health wait.
    std::atomic<bool> exiting{false};

    // Guards server. Held only to put in, take out or inspect the record; never while a
    // process is terminated or waited for.
    std::mutex server_lock;
    std::optional<RunningServer> server;
};

}  // namespace vt
