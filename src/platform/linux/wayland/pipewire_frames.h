#pragma once
// The pictures of a remote-desktop session's streams, read from PipeWire: the newest picture of
// each stream is kept, and the pictures that arrived are counted. A desktop sends a picture only
// when its monitor changed, so an unchanged count means an unchanged monitor, known without
// reading a pixel.
//
// Pictures are negotiated as 32-bit blue-green-red (BGRx or BGRA) in shared memory; each arriving
// buffer is copied out at once and handed back, so the desktop never waits on a reader.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "platform/screen_capture.h"

namespace vt::platform::wayland {

class PipewireFrames {
public:
    // Connects to the PipeWire remote at `fd` (a duplicate is taken), or to the user's daemon
    // when `fd` is -1, and follows each node in `nodes`. Any thread.
    static core::Result<std::unique_ptr<PipewireFrames>> open(
        int fd, const std::vector<std::uint32_t>& nodes);

    ~PipewireFrames();
    PipewireFrames(const PipewireFrames&) = delete;
    PipewireFrames& operator=(const PipewireFrames&) = delete;

    // Waits until every stream has brought a picture, for at most `patience`. False when the
    // time ran out or a stream broke. Any thread.
    bool wait_for_pictures(std::chrono::milliseconds patience);

    // The pictures each stream has brought so far (counts only grow). Any thread.
    std::vector<std::uint64_t> counts() const;

    // Calls `use` with each stream's newest picture (empty before its first), in the order of
    // `nodes`, and answers the counts those pictures are the last of. The pixels are valid only
    // during the call; new pictures wait meanwhile, so `use` should only copy. Any thread.
    std::vector<std::uint64_t> read(
        const std::function<void(std::size_t, const ScreenPixels&)>& use) const;

    // A stream or the connection failed, or the desktop stopped a stream.
    bool broken() const;

    struct Impl;

private:
    explicit PipewireFrames(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform::wayland
