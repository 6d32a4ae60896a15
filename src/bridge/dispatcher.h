#pragma once
// Routes one invocation from a page to its handler: the grant check, the lookup, the argument
// decoding, then the handler on the UI thread, the blocking pool or the worker pool.

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "bridge/call.h"
#include "bridge/command_table.h"
#include "core/runtime.h"

namespace vt::bridge {

class Dispatcher {
public:
    // `table` and `runtime` outlive the dispatcher.
    Dispatcher(const CommandTable& table, core::Runtime& runtime);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // UI thread only. `page` is the page that carried the call; its window label decides the
    // grants. `reply` is called exactly once, possibly later and from another thread.
    //
    // The synchronous commands of one page run in the order the page called them: one bound to
    // the blocking pool, or deferred, holds back the page's later synchronous calls until it has
    // answered.
    // Task commands run whenever the worker pool takes them; a quick one starts here, before
    // dispatch returns.
    void dispatch(const std::shared_ptr<Page>& page, Invocation invocation, Reply reply);

    struct Lanes;

private:
    const CommandTable& table_;
    core::Runtime& runtime_;
    std::shared_ptr<Lanes> lanes_;  // shared with the work in flight on the blocking pool
};

}  // namespace vt::bridge
