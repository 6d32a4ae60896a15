#pragma once
// One running host per user: a second launch hands its command line to the running instance
// and exits.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt::platform {

class SingleInstance {
public:
    using Handler = std::function<void(std::vector<std::string> args)>;

    // Becomes the running instance, or hands `args` over to the one that runs. Returns nullptr
    // when the arguments were handed over (the caller exits at once). `on_args` runs on the UI
    // thread for every later launch.
    static std::unique_ptr<SingleInstance> acquire(const std::string& name,
                                                   const std::vector<std::string>& args,
                                                   Handler on_args);
    ~SingleInstance();

    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
