#pragma once
// The one table of commands: each name of the contract bound to the function that answers it.
//
// Modules bind their handlers with typed arguments (bridge/arguments.h):
//   table.on_ui<"folder_forget", PathArgs>([&env](PathArgs& args) { ... });
//   table.on_task<"engine_install", InstallArgs>([&env](InstallArgs args, Call, Reply reply)
//   {...});
// A UI handler answers core::Result<Answer> or core::Result<json::value>; it may also take the
// Call (after the arguments) for the calling page, its window or a raw body.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "bridge/arguments.h"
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
        // A command the page waits on like a UI command, which runs on the blocking pool because
        // it touches the disk or waits; calls of one page still run one after another, in order.
        bool blocking = false;
        // A UI command that starts on the UI thread and answers later through its reply (it
        // waits on another program without blocking); the page's later UI calls wait for that
        // answer, so they still run in order.
        TaskHandler deferred;
        // A task whose handler runs on the dispatching thread instead of the worker pool (see
        // on_quick_task).
        bool quick = false;
    };

    template <CommandName Name, class S = NoArgs, class F>
    void on_ui(F handler) {
        on_ui(Name.view(), typed_ui<Name, S>(std::move(handler)));
    }
    template <CommandName Name, class S = NoArgs, class F>
    void on_blocking(F handler) {
        on_ui(Name.view(), typed_ui<Name, S>(std::move(handler)));
        entries_.find(Name.view())->second.blocking = true;
    }

    // The handler runs on the UI thread, must return at once, and answers through `reply` from
    // any thread whenever the other program has answered.
    template <CommandName Name, class S = NoArgs, class F>
    void on_deferred(F handler) {
        static_assert(detail::fits_contract<S>(Name.view(), Runs::Ui),
                      "the argument struct does not fit the contract's entry for this command");
        on_deferred(Name.view(), [handler = std::move(handler)](Call call, Reply reply) {
            handler(decode<S>(call.args), std::move(reply));
        });
    }

    template <CommandName Name, class S = NoArgs, class F>
    void on_task(F handler) {
        static_assert(detail::fits_contract<S>(Name.view(), Runs::Task),
                      "the argument struct does not fit the contract's entry for this command");
        on_task(Name.view(), [handler = std::move(handler)](Call call, Reply reply) {
            S args = decode<S>(call.args);
            if constexpr (std::is_invocable_v<F&, S, Call, Reply>) {
                handler(std::move(args), std::move(call), std::move(reply));
            } else {
                static_assert(std::is_same_v<S, NoArgs>, "a handler must take its arguments");
                handler(std::move(call), std::move(reply));
            }
        });
    }

    // A task whose handler only checks its arguments and hands the work on without waiting (to
    // a thread of its own from the runtime, say): it runs at once on the dispatching thread (the
    // UI thread), which spares the call a wake-up of the worker pool, and answers through
    // `reply` from any thread. The handler must never block.
    template <CommandName Name, class S = NoArgs, class F>
    void on_quick_task(F handler) {
        on_task<Name, S>(std::move(handler));
        entries_.find(Name.view())->second.quick = true;
    }

    // Untyped binding for handlers that read no arguments (placeholders, tests). The name must
    // be one of the contract's, with the matching kind; anything else is a programming fault
    // and throws at start-up.
    void on_ui(std::string_view name, UiHandler handler);
    void on_task(std::string_view name, TaskHandler handler);
    void on_deferred(std::string_view name, TaskHandler handler);
    void on_quick_task(std::string_view name, TaskHandler handler);
    // Binds every command of the contract that has no handler yet.
    void bind_unbound(const std::function<core::Result<Answer>(Call&)>& handler);

    // Exact, case-sensitive lookup of a bound command.
    const Entry* find(std::string_view name) const;

private:
    template <CommandName Name, class S, class F>
    static UiHandler typed_ui(F handler) {
        static_assert(detail::fits_contract<S>(Name.view(), Runs::Ui),
                      "the argument struct does not fit the contract's entry for this command");
        return [handler = std::move(handler)](Call& call) -> core::Result<Answer> {
            S args = decode<S>(call.args);
            if constexpr (std::is_invocable_v<F&, S&, Call&>) {
                return as_answer(handler(args, call));
            } else if constexpr (std::is_invocable_v<F&, S&>) {
                return as_answer(handler(args));
            } else if constexpr (std::is_invocable_v<F&, Call&>) {
                static_assert(std::is_same_v<S, NoArgs>, "a handler must take its arguments");
                return as_answer(handler(call));
            } else {
                static_assert(std::is_same_v<S, NoArgs>, "a handler must take its arguments");
                return as_answer(handler());
            }
        };
    }

    static core::Result<Answer> as_answer(core::Result<Answer> r) { return r; }
    static core::Result<Answer> as_answer(core::Result<json::value> r) {
        if (!r) return std::unexpected(r.error());
        return Answer(std::move(*r));
    }

    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vt::bridge
