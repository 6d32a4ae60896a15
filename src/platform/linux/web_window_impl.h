#pragma once
// Shared between the window and the web-view halves of WebWindow on Linux.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/page.h"
#include "bridge/wire.h"
#include "platform/web_window.h"

namespace vt::platform {

namespace linux_impl {

// One document shown in one web view. Its channels work while it is the view's current page.
class ViewPage final : public bridge::Page,
                       public bridge::ByteTransit,
                       public std::enable_shared_from_this<ViewPage> {
public:
    ViewPage(std::string label, WebKitWebView* view) : label_(std::move(label)), view_(view) {}
    const std::string& label() const override { return label_; }
    bool alive() const override { return alive_.load(); }
    core::Result<void> send(std::uint32_t channel, json::value message) override;
    void when_room(std::function<void()> ready) override;
    // The page has taken in `bytes` of what send() gave it (or they were dropped). Any thread.
    void taken(std::size_t bytes);
    // UI thread only; the view is not touched after this, and bytes in transit are dropped.
    void retire();

    // Bytes in transit between the page and the host, each named by a one-time token: raw
    // bodies the page uploaded for its next call, raw answers waiting to be fetched.
    std::optional<std::string> stash(bridge::Bytes bytes) override;
    std::optional<bridge::Bytes> take(const std::string& token) override;
    // Hands a raw answer straight to the page's web process (UI thread only); answers the token
    // the page pairs it with, or nothing when that way is not open.
    std::optional<std::string> send_bytes(const bridge::Bytes& bytes) override;

    // UI thread only. A frame of another origin (or a main document not of the app) has shown
    // up in this document; it stays so marked for the document's life.
    void mark_outside_frame() { outside_frame_ = true; }
    // Whether the requests of this document may come from such a frame: it held one, or the
    // web process extension that reports them is not loaded.
    bool may_hold_outside_frames() const;

private:
    bool outside_frame_ = false;  // UI thread only
    std::string label_;
    WebKitWebView* view_;  // UI thread only; null once retired
    std::atomic<bool> alive_{true};
    // Guards backlog_ and waiting_: the bytes of messages sent and not yet taken in by the page,
    // and the readers waiting for it to take in enough. Never held while calling them.
    std::mutex pace_lock_;
    std::size_t backlog_ = 0;
    std::vector<std::function<void()>> waiting_;
    std::mutex stash_lock_;  // guards stash_ and stashed_bytes_
    std::map<std::string, bridge::Bytes> stash_;
    std::size_t stashed_bytes_ = 0;
};

WebKitWebView* create_web_view(const std::string& label, WebKitWebView* related);
// Connects the shell's device, navigation and new-window policies to a new view.
void apply_policies(WebKitWebView* view);
const WebHost& web_host();

}  // namespace linux_impl

struct WebWindow::Impl {
    WindowSettings settings;
    GtkWidget* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    std::shared_ptr<linux_impl::ViewPage> page;  // the document now shown
    std::function<void()> load_finished;
    std::function<void()> document_committed;
    std::function<bool()> close_request;
    std::function<void()> focus_lost;
    std::optional<WindowGeometry> geometry;  // tracked from the window's own events

    // A new document replaced the old one: the old page's channels and listeners end.
    void replace_page();
    void retire_page();
};

// The web view's owner, found from the view when a call arrives.
WebWindow::Impl* impl_of(WebKitWebView* view);

}  // namespace vt::platform
