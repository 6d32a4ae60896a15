#pragma once
// Events: named broadcast notices from the host to every page that listens for the name.
// Listeners live on pages; a page that goes away takes its listeners with it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/page.h"
#include "core/json.h"

namespace vt::bridge {

class EventHub {
public:
    // Sees every emitted event, listened to or not (the headless harness prints them).
    using Observer = std::function<void(const std::string& event, const json::value& payload)>;

    std::uint32_t listen(const std::shared_ptr<Page>& page, std::string event, Channel handler);
    void unlisten(const Page* page, const std::string& event, std::uint32_t id);
    void forget_page(const Page* page);

    // To every window (every event of the host goes to all of them). Any thread.
    void emit(const std::string& event, const json::value& payload);
    // To the pages of the windows whose label is `target`.
    void emit_to(const std::string& target, const std::string& event, const json::value& payload);

    void set_observer(Observer observer);

    // Calls `ready` once every page that listens to any event has room (Page::when_room), at
    // once when none listens. Any thread.
    void when_room(std::function<void()> ready);

private:
    struct Listener {
        std::weak_ptr<Page> page;
        const Page* key;
        std::string event;
        std::uint32_t id;
        Channel handler;
    };
    void deliver(const std::string* target, const std::string& event, const json::value& payload);

    std::mutex lock_;  // guards listeners_, next_id_ and observer_; never held while delivering
    std::vector<Listener> listeners_;
    std::uint32_t next_id_ = 1;
    Observer observer_;
};

}  // namespace vt::bridge
