#include "bridge/dispatcher.h"

#include <atomic>
#include <exception>

#include <boost/asio/post.hpp>

#include "bridge/grants.h"

namespace vt::bridge {
namespace {

// The last resort: a handler that throws answers a failure instead of ending the process.
constexpr std::string_view kUnexpected = "Vellumtide ran into an unexpected problem: ";

core::Failure from_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return core::Failure(std::string(kUnexpected) + ex.what());
    } catch (...) {
        return core::Failure(std::string(kUnexpected) + "unknown error");
    }
}

}  // namespace

void Dispatcher::dispatch(const std::shared_ptr<Page>& page, Invocation invocation, Reply given) {
    // Whatever a handler does, the page hears exactly one answer.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply reply = [answered, given = std::move(given)](core::Result<Answer> answer) {
        if (!answered->exchange(true)) given(std::move(answer));
    };
    const std::string& name = invocation.name;
    if (!is_allowed(name, page->label())) {
        reply(core::fail(acl_refusal(name)));
        return;
    }
    const CommandTable::Entry* entry = table_.find(name);
    if (!entry) {
        reply(core::fail("Command " + name + " not found"));
        return;
    }
    auto args = decode_args(*entry->signature, invocation, page);
    if (!args) {
        reply(std::unexpected(args.error()));
        return;
    }
    Call call{entry->signature, page->label(), page, std::move(*args), &context_};

    if (entry->ui) {
        core::Result<Answer> answer = core::fail("");
        try {
            answer = entry->ui(call);
        } catch (...) {
            answer = std::unexpected(from_exception(std::current_exception()));
        }
        reply(std::move(answer));
        return;
    }
    boost::asio::post(worker_, [handler = entry->task, call = std::move(call),
                                reply = std::move(reply)]() mutable {
        try {
            handler(std::move(call), reply);
        } catch (...) {
            reply(std::unexpected(from_exception(std::current_exception())));
        }
    });
}

}  // namespace vt::bridge
