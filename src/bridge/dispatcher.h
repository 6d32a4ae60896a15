#pragma once
// Routes one invocation from a page to its handler: the grant check, the lookup, the argument
// decoding, then the handler on the UI thread or on the worker pool.

#include <memory>

#include <boost/asio/io_context.hpp>

#include "bridge/call.h"
#include "bridge/command_table.h"

namespace vt::bridge {

class Dispatcher {
public:
    Dispatcher(const CommandTable& table, AppContext& context, boost::asio::io_context& worker)
        : table_(table), context_(context), worker_(worker) {}

    // UI thread only. `page` is the page that carried the call; its window label decides the
    // grants. `reply` is called exactly once, possibly later and from another thread.
    void dispatch(const std::shared_ptr<Page>& page, Invocation invocation, Reply reply);

private:
    const CommandTable& table_;
    AppContext& context_;
    boost::asio::io_context& worker_;
};

}  // namespace vt::bridge
