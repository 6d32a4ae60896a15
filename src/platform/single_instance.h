#pragma once
// One running host per user: a second launch hands its command line to the running instance
// and exits.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace vt::platform {

class SingleInstance {
public:
    using Handler = std::function<void(std::vector<std::string> args)>;

    // Becomes the running instance, or hands `args` over to the one that runs. Answers nullptr
    // when the arguments were handed over (the caller exits at once), and a failure when this
    // launch can neither run nor hand over: the folder of the lock and socket belongs to another
    // user or others can change it, the listener on the socket is another user's, the running
    // instance refused the arguments (more than 64 KiB), or it holds the lock without answering.
    // `on_args` runs on the UI thread for every later launch. UI thread.
    static core::Result<std::unique_ptr<SingleInstance>> acquire(
        const std::string& name, const std::vector<std::string>& args, Handler on_args);
    // Stops listening. A hand-over still being read on the service's thread keeps its own copy
    // of `on_args` until it ends, so the handler must check that what it reaches still exists.
    ~SingleInstance();

    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
