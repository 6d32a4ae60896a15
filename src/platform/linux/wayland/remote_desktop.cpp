// The shared session and its pictures. Threads: `lock` guards the holder below; it is held
// while a session or its PipeWire connection is made (callers wait for that one attempt rather
// than start their own), never while pictures are copied.

#include "platform/linux/wayland/remote_desktop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/wayland/mutter_session.h"
#include "platform/linux/wayland/pipewire_frames.h"
#include "platform/session.h"

namespace vt::platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNotRead = "The screen couldn’t be read.";
// How long a failed attempt at a session stands before the desktop is asked again.
constexpr auto kRetryAfter = std::chrono::seconds(5);
// From a stream's start to its first picture; a desktop sends one at once.
constexpr auto kFirstPicturePatience = std::chrono::seconds(10);
// Pictures whose stream counts are remembered, for the change test of a recent one.
constexpr std::size_t kRemembered = 8;

struct Remembered {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
    std::vector<std::uint64_t> counts;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Holder {
    std::mutex lock;  // guards every member below
    std::shared_ptr<RemoteSession> session;
    std::uint64_t generation = 0;  // counts sessions made
    // The streams' pictures of `session`, made on the first picture asked for.
    std::shared_ptr<PipewireFrames> frames;
    // The last failed attempt, and when.
    std::optional<core::Failure> failure;
    Clock::time_point failed_at;
    std::uint64_t next_picture = 1;
    std::array<Remembered, kRemembered> recent;
};

Holder& holder() {
    // Never destroyed: a worker may still hold the session while the process exits.
    static Holder* h = new Holder();
    return *h;
}

core::Result<std::unique_ptr<RemoteSession>> make_session() {
    if (current_desktop_is("GNOME")) return make_mutter_session();
    return make_portal_session();
}

// Lock held.
core::Result<std::shared_ptr<RemoteSession>> session_locked(Holder& h) {
    if (h.session && !h.session->closed()) return h.session;
    const bool was_closed = h.session != nullptr;
    if (h.failure && Clock::now() - h.failed_at < kRetryAfter) return std::unexpected(*h.failure);
    h.frames.reset();
    h.session.reset();
    auto made = make_session();
    if (!made) {
        // After a close, the one attempt to make it again failed: the close is the news.
        h.failure = was_closed ? core::Failure(kRemoteSessionClosed) : made.error();
        h.failed_at = Clock::now();
        return std::unexpected(*h.failure);
    }
    h.failure.reset();
    h.session = std::move(*made);
    ++h.generation;
    return h.session;
}

// The session and its pictures' reader, both made if need be. Lock held.
core::Result<std::shared_ptr<PipewireFrames>> frames_locked(Holder& h) {
    auto session = session_locked(h);
    if (!session) return std::unexpected(session.error());
    if (h.frames && !h.frames->broken()) return h.frames;
    std::vector<std::uint32_t> nodes;
    for (const auto& s : (*session)->streams()) nodes.push_back(s.node_id);
    auto opened = PipewireFrames::open((*session)->pipewire_fd(), nodes);
    if (!opened) return std::unexpected(opened.error());
    h.frames = std::move(*opened);
    return h.frames;
}

}  // namespace

core::Result<std::shared_ptr<RemoteSession>> remote_session() {
    Holder& h = holder();
    std::lock_guard guard(h.lock);
    return session_locked(h);
}

core::Result<DesktopPicture> capture_desktop() {
    Holder& h = holder();
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<PipewireFrames> frames;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(h.lock);
        auto made = frames_locked(h);
        if (!made) return std::unexpected(made.error());
        frames = *made;
        session = h.session;
        generation = h.generation;
    }
    if (!frames->wait_for_pictures(
            std::chrono::duration_cast<std::chrono::milliseconds>(kFirstPicturePatience))) {
        if (session->closed()) return core::fail(kRemoteSessionClosed);
        return core::fail(kNotRead);
    }

    // The desktop's rectangle: every stream's picture at the stream's place. Measured first,
    // then filled in a second pass (a stream whose size changed in between fails the picture).
    const auto& streams = session->streams();
    std::vector<std::array<std::int64_t, 4>> boxes(streams.size());  // left, top, right, bottom
    (void)frames->read([&](std::size_t i, const ScreenPixels& pixels) {
        if (i >= streams.size()) return;
        boxes[i] = {streams[i].x, streams[i].y, streams[i].x + std::int64_t{pixels.width},
                    streams[i].y + std::int64_t{pixels.height}};
    });
    DesktopPicture picture;
    std::int64_t left = 0, top = 0;
    left = boxes.empty() ? 0 : boxes[0][0];
    top = boxes.empty() ? 0 : boxes[0][1];
    std::int64_t right = left, bottom = top;
    for (const auto& b : boxes) {
        left = std::min(left, b[0]);
        top = std::min(top, b[1]);
        right = std::max(right, b[2]);
        bottom = std::max(bottom, b[3]);
    }
    if (right - left <= 0 || bottom - top <= 0 || right - left > 65536 || bottom - top > 65536)
        return core::fail(kNotRead);
    picture.width = std::uint32_t(right - left);
    picture.height = std::uint32_t(bottom - top);
    const std::size_t stride = std::size_t{picture.width} * 4;
    picture.bytes.assign(stride * picture.height, 0);
    bool fits = true;
    const auto taken = frames->read([&](std::size_t i, const ScreenPixels& pixels) {
        if (i >= streams.size()) return;
        const std::int64_t x = streams[i].x - left;
        const std::int64_t y = streams[i].y - top;
        // A stream that changed size since the layout was measured: the picture is retaken.
        if (x + std::int64_t{pixels.width} > std::int64_t{picture.width} ||
            y + std::int64_t{pixels.height} > std::int64_t{picture.height}) {
            fits = false;
            return;
        }
        for (std::uint32_t row = 0; row < pixels.height; ++row)
            std::memcpy(picture.bytes.data() + stride * std::size_t(y + row) + std::size_t(x) * 4,
                        pixels.bytes.data() + pixels.stride * row, std::size_t{pixels.width} * 4);
    });
    if (!fits) return core::fail(kNotRead);

    std::lock_guard guard(h.lock);
    picture.id = h.next_picture++;
    h.recent[picture.id % kRemembered] =
        Remembered{picture.id, generation, taken, picture.width, picture.height};
    return picture;
}

bool desktop_unchanged_since(std::uint64_t id) {
    Holder& h = holder();
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<PipewireFrames> frames;
    Remembered then;
    {
        std::lock_guard guard(h.lock);
        then = h.recent[id % kRemembered];
        if (then.id != id || id == 0 || then.generation != h.generation || !h.session || !h.frames)
            return false;
        session = h.session;
        frames = h.frames;
    }
    return !session->closed() && !frames->broken() && frames->counts() == then.counts;
}

}  // namespace vt::platform::wayland
