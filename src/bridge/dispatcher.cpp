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

core::Result<Answer> run_handler(const CommandTable::UiHandler& handler, Call& call) {
    try {
        return handler(call);
    } catch (...) {
        return std::unexpected(from_exception(std::current_exception()));
    }
}

}  // namespace

// One synchronous call waiting for its turn.
struct Job {
    const CommandTable::Entry* entry;
    Call call;
    Reply reply;
};

// Each page's synchronous calls in order. A lane exists while a blocking or deferred call of its
// page has not answered, or calls wait behind one.
struct Dispatcher::Lanes {
    struct Lane {
        std::deque<Job> waiting;
        bool busy = false;  // a call of this page that holds the lane has not answered yet
    };

    core::Runtime& runtime;
    std::mutex lock;  // guards lanes and closed; never held while a handler runs
    std::map<const Page*, Lane> lanes;
    bool closed = false;  // the dispatcher has gone: waiting calls are dropped

    explicit Lanes(core::Runtime& r) : runtime(r) {}

    // Whether the page's later calls wait for this one's answer.
    static bool holds_lane(const Job& job) { return job.entry->blocking || job.entry->deferred; }

    // A call that holds its lane: on the blocking pool, or started here and answered later;
    // either way the page's next call runs on the UI thread once it has answered.
    static void start_held(const std::shared_ptr<Lanes>& self, const Page* key, Job job) {
        if (job.entry->deferred) {
            Reply reply = [self, key, given = std::move(job.reply)](core::Result<Answer> a) {
                given(std::move(a));
                core::post_to_ui([self, key] { self->next(self, key); });
            };
            try {
                job.entry->deferred(std::move(job.call), reply);
            } catch (...) {
                reply(std::unexpected(from_exception(std::current_exception())));
            }
            return;
        }
        boost::asio::post(self->runtime.blocking(), [self, key, job = std::move(job)]() mutable {
            job.reply(run_handler(job.entry->ui, job.call));
            core::post_to_ui([self, key] { self->next(self, key); });
        });
    }

    // UI thread: the page's blocking call has answered; run what waited behind it, up to the
    // next blocking call.
    static void next(const std::shared_ptr<Lanes>& self, const Page* key) {
        std::unique_lock guard(self->lock);
        for (;;) {
            auto it = self->lanes.find(key);
            if (self->closed || it == self->lanes.end()) return;
            Lane& lane = it->second;
            if (lane.waiting.empty()) {
                self->lanes.erase(it);
                return;
            }
            Job job = std::move(lane.waiting.front());
            lane.waiting.pop_front();
            if (holds_lane(job)) {
                lane.busy = true;
                guard.unlock();
                start_held(self, key, std::move(job));
                return;
            }
            lane.busy = false;
            guard.unlock();
            job.reply(run_handler(job.entry->ui, job.call));
            guard.lock();
        }
    }
};

Dispatcher::Dispatcher(const CommandTable& table, core::Runtime& runtime)
    : table_(table), runtime_(runtime), lanes_(std::make_shared<Lanes>(runtime)) {}

Dispatcher::~Dispatcher() {
    std::lock_guard guard(lanes_->lock);
    lanes_->closed = true;
    lanes_->lanes.clear();
}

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
    Call call{entry->signature, page->label(), page, std::move(*args)};

    if (entry->ui || entry->deferred) {
        Job job{entry, std::move(call), std::move(reply)};
        const bool held = Lanes::holds_lane(job);
        {
            std::lock_guard guard(lanes_->lock);
            auto it = lanes_->lanes.find(page.get());
            if (it != lanes_->lanes.end()) {
                // Behind a call of the same page that has not answered yet.
                it->second.waiting.push_back(std::move(job));
                return;
            }
            if (held) lanes_->lanes[page.get()].busy = true;
        }
        if (held) {
            Lanes::start_held(lanes_, page.get(), std::move(job));
        } else {
            job.reply(run_handler(entry->ui, job.call));
        }
        return;
    }
    if (entry->quick) {
        try {
            entry->task(std::move(call), reply);
        } catch (...) {
            reply(std::unexpected(from_exception(std::current_exception())));
        }
        return;
    }
    boost::asio::post(runtime_.worker(), [handler = entry->task, call = std::move(call),
                                          reply = std::move(reply)]() mutable {
        try {
            handler(std::move(call), reply);
        } catch (...) {
            reply(std::unexpected(from_exception(std::current_exception())));
        }
    });
}

}  // namespace vt::bridge
