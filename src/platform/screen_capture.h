#pragma once
// Pictures of the whole desktop (every monitor), for the remote screen.
//
// A picture is 32 bits per pixel, blue, green, red and a fourth byte that means nothing, rows top
// to bottom; the mouse pointer is never in it. The capturer keeps its own connection to the
// display server and its shared buffers between calls; any thread may call it, and several
// calls may overlap (the capture itself is taken one at a time, the pictures are then read in
// parallel).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/result.h"

namespace vt::platform {

// The pixels of one picture: `stride` bytes per row, `height` rows.
struct ScreenPixels {
    std::span<const std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

class ScreenCapture;

// One taken picture. Its buffer stays the picture's until the ScreenPicture is destroyed, then
// serves a later capture. Must not outlive the ScreenCapture that made it.
class ScreenPicture {
public:
    ScreenPicture(ScreenPicture&&) noexcept;
    ScreenPicture& operator=(ScreenPicture&&) = delete;
    ~ScreenPicture();

    const ScreenPixels& pixels() const { return pixels_; }
    // Names this picture for ScreenCapture::unchanged_since(); never 0.
    std::uint64_t id() const { return id_; }

    struct Slot;

private:
    friend class ScreenCapture;
    ScreenPicture(ScreenCapture* owner, Slot* slot, ScreenPixels pixels, std::uint64_t id);

    ScreenCapture* owner_;
    Slot* slot_;
    ScreenPixels pixels_;
    std::uint64_t id_;
};

class ScreenCapture {
public:
    ScreenCapture();
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // The program's one capturer, made on first use and kept until the process ends.
    static ScreenCapture& shared();

    // Takes a picture of the whole desktop. Failures: "The screen couldn’t be read." (no
    // display, a desktop of no size, a pixel layout other than 32-bit blue-green-red, a lost
    // connection) or the display server's error text with its code, as "<text> (0x0000000N)".
    core::Result<ScreenPicture> capture();

    // True only when it is certain that nothing at all has been drawn on the desktop since
    // picture `id` was taken and the desktop kept its size, so a new picture would be the same
    // pixels. False whenever that is not known (no change tracking on this display, a later
    // picture taken since, the connection lost). Cheap: one round trip to the display server.
    bool unchanged_since(std::uint64_t id);

    struct Impl;

private:
    friend class ScreenPicture;
    void give_back(ScreenPicture::Slot* slot) noexcept;

    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
