#include "bridge/events.h"

#include <algorithm>
#include <atomic>
#include <set>

namespace vt::bridge {

std::uint32_t EventHub::listen(const std::shared_ptr<Page>& page, std::string event,
                               Channel handler) {
    std::lock_guard guard(lock_);
    const auto id = next_id_++;
    listeners_.push_back({page, page.get(), std::move(event), id, std::move(handler)});
    return id;
}

void EventHub::unlisten(const Page* page, const std::string& event, std::uint32_t id) {
    std::lock_guard guard(lock_);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.key == page && l.id == id && l.event == event;
    });
}

void EventHub::forget_page(const Page* page) {
    std::lock_guard guard(lock_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.key == page; });
}

void EventHub::set_observer(Observer observer) {
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
}

void EventHub::emit(const std::string& event, const json::value& payload) {
    deliver(nullptr, event, payload);
}

void EventHub::emit_to(const std::string& target, const std::string& event,
                       const json::value& payload) {
    deliver(&target, event, payload);
}

void EventHub::when_room(std::function<void()> ready) {
    std::vector<std::shared_ptr<Page>> pages;
    {
        std::lock_guard guard(lock_);
        std::set<const Page*> seen;
        for (const auto& l : listeners_) {
            auto page = l.page.lock();
            if (page && page->alive() && seen.insert(page.get()).second)
                pages.push_back(std::move(page));
        }
    }
    if (pages.empty()) return ready();
    // The last page to have room calls `ready`.
    auto left = std::make_shared<std::atomic<std::size_t>>(pages.size());
    auto shared = std::make_shared<std::function<void()>>(std::move(ready));
    for (const auto& page : pages)
        page->when_room([left, shared] {
            if (left->fetch_sub(1) == 1) (*shared)();
        });
}

void EventHub::deliver(const std::string* target, const std::string& event,
                       const json::value& payload) {
    std::vector<std::pair<std::uint32_t, Channel>> targets;
    Observer observer;
    {
        std::lock_guard guard(lock_);
        observer = observer_;
        std::erase_if(listeners_, [](const Listener& l) {
            auto page = l.page.lock();
            return !page || !page->alive();
        });
        for (const auto& l : listeners_) {
            if (l.event != event) continue;
            if (target) {
                auto page = l.page.lock();
                if (!page || page->label() != *target) continue;
            }
            targets.emplace_back(l.id, l.handler);
        }
    }
    if (observer) observer(event, payload);
    for (auto& [id, channel] : targets) {
        json::object message;
        message["event"] = event;
        message["id"] = id;
        message["payload"] = payload;
        // A page that went away in the meantime simply misses the event.
        (void)channel.send(std::move(message));
    }
}

}  // namespace vt::bridge
