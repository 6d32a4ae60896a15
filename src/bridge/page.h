#pragma once
// A page is one loaded document in one of the host's windows (or the harness's stand-in for
// one). Commands, channels and event listeners belong to the page that made them: when the
// page goes away (navigation, reload, window closed) its channels stop working.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace vt::bridge {

class Page {
public:
    virtual ~Page() = default;
    // The label of the window showing the page: "main", "quick-add", "win-1"...
    virtual const std::string& label() const = 0;
    virtual bool alive() const = 0;
    // Delivers one message to the page's channel `id`. Callable from any thread; messages sent
    // from one thread arrive in the order they were sent. Fails once the page has gone away.
    virtual core::Result<void> send(std::uint32_t channel, json::value message) = 0;
    // Calls `ready` once the page has room for more: at once, on this thread, unless what was
    // sent to it and not yet taken in has passed its bound; else once it has taken in enough,
    // or has gone away, on the thread where that happens. A task that reads from a peer as fast
    // as the peer sends asks before each read, so a page that falls behind slows the peer
    // instead of piling up messages. A carrier without such a bound is always ready.
    virtual void when_room(std::function<void()> ready) { ready(); }
};

inline constexpr std::string_view kPageGone = "The page that asked for this has gone away.";

// A progress channel handed to a command by the page (its argument `{"$channel": id}`).
class Channel {
public:
    Channel() = default;
    Channel(std::weak_ptr<Page> page, std::uint32_t id) : page_(std::move(page)), id_(id) {}

    std::uint32_t id() const { return id_; }
    core::Result<void> send(json::value message) const {
        auto page = page_.lock();
        if (!page) return core::fail(std::string(kPageGone));
        return page->send(id_, std::move(message));
    }
    // As Page::when_room for the channel's page; at once when it has gone.
    void when_room(std::function<void()> ready) const {
        auto page = page_.lock();
        if (!page) return ready();
        page->when_room(std::move(ready));
    }

private:
    std::weak_ptr<Page> page_;
    std::uint32_t id_ = 0;
};

}  // namespace vt::bridge
