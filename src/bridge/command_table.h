#pragma once
// The one table of commands: each name of the contract bound to the function that answers it.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "bridge/call.h"
#include "bridge/signature.h"

namespace vt::bridge {

class CommandTable {
public:
    // Runs on the UI thread and answers before returning.
    using UiHandler = std::function<core::Result<Answer>(Call&)>;
    // Runs on the worker pool and answers through `reply` whenever it finishes.
    using TaskHandler = std::function<void(Call call, Reply reply)>;

    struct Entry {
        const Signature* signature;
        UiHandler ui;
        TaskHandler task;
    };

    // The name must be one of the contract's, with the matching kind; anything else is a
    // programming fault and throws at start-up.
    void on_ui(std::string_view name, UiHandler handler);
    void on_task(std::string_view name, TaskHandler handler);
    // Binds every command of the contract that has no handler yet.
    void bind_unbound(const std::function<core::Result<Answer>(Call&)>& handler);

    // Exact, case-sensitive lookup of a bound command.
    const Entry* find(std::string_view name) const;

private:
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vt::bridge
