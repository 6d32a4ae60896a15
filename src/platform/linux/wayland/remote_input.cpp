// Input records as remote-desktop calls. Positions across the whole desktop become a position on
// the monitor (stream) under them; named keys and characters become keysyms.
//
// A keysym reaches the focused program only if the desktop's keyboard layout has a key for it
// (Mutter finds the key and presses it; one it cannot find is dropped). Characters outside
// printable ASCII are therefore typed by their code point through the toolkit's Unicode entry
// (Ctrl+Shift+U, the hexadecimal digits, space), which GTK and IBus programs take whatever the
// layout.

#include "platform/linux/wayland/remote_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/keysyms.h"
#include "platform/linux/wayland/remote_desktop.h"

namespace vt::platform::wayland {
namespace {

constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kLowerU = 0x0075;
constexpr std::uint32_t kSpace = 0x0020;
// Whole wheel clicks sent for one axis of one request at most (as on X11).
constexpr std::int64_t kMaxClicks = 100;
constexpr std::int64_t kNotch = 120;

// Whether the layouts a desktop starts with (Latin ones) all carry this character's keysym.
bool on_every_layout(char32_t cp) {
    return (cp >= 0x20 && cp <= 0x7E) || cp == U'\n' || cp == U'\r' || cp == U'\t' || cp == U'\b' ||
           cp == 0x1B;
}

std::uint32_t button_code(MouseButton button) {
    switch (button) {
        case MouseButton::Right:
            return kButtonRight;
        case MouseButton::Middle:
            return kButtonMiddle;
        case MouseButton::Left:
            break;
    }
    return kButtonLeft;
}

// 0..65535 onto 0..size-1, rounded to the nearest pixel (halves up), as on X11.
std::int64_t to_pixel(std::uint16_t at, std::int64_t size) {
    if (size <= 0) return 0;
    return std::int64_t((std::uint64_t(at) * std::uint64_t(size - 1) + 32767) / 65535);
}

class Sender {
public:
    core::Result<void> send(std::span<const InputRecord> records) {
        std::lock_guard guard(lock_);
        auto session = remote_session();
        if (!session) return std::unexpected(session.error());
        session_ = std::move(*session);
        pressed_.clear();
        core::Result<void> done;
        for (const auto& record : records) {
            done = std::visit([&](const auto& r) { return play(r); }, record);
            if (!done) break;
        }
        // A request cut short leaves no key held down.
        for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it)
            (void)session_->keyboard_keysym(*it, false);
        session_ = nullptr;
        return done;
    }

private:
    core::Result<void> play(const PointerMove& move) {
        if (!session_->can_point()) return core::fail(kInputRefused);
        const auto& streams = session_->streams();
        if (streams.empty()) return core::fail(kInputRefused);
        std::int64_t left = streams[0].x, top = streams[0].y;
        std::int64_t right = left + streams[0].width, bottom = top + streams[0].height;
        for (const auto& s : streams) {
            left = std::min<std::int64_t>(left, s.x);
            top = std::min<std::int64_t>(top, s.y);
            right = std::max<std::int64_t>(right, std::int64_t{s.x} + s.width);
            bottom = std::max<std::int64_t>(bottom, std::int64_t{s.y} + s.height);
        }
        const std::int64_t x = left + to_pixel(move.x, right - left);
        const std::int64_t y = top + to_pixel(move.y, bottom - top);
        // The monitor under the point, or (in a gap between monitors) the nearest one.
        const RemoteStream* best = &streams[0];
        std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
        for (const auto& s : streams) {
            const std::int64_t dx = std::max<std::int64_t>({s.x - x, 0, x - (s.x + s.width - 1)});
            const std::int64_t dy = std::max<std::int64_t>({s.y - y, 0, y - (s.y + s.height - 1)});
            if (dx + dy < best_distance) {
                best_distance = dx + dy;
                best = &s;
            }
        }
        const double local_x = double(
            std::clamp<std::int64_t>(x - best->x, 0, std::max<std::int64_t>(best->width - 1, 0)));
        const double local_y = double(
            std::clamp<std::int64_t>(y - best->y, 0, std::max<std::int64_t>(best->height - 1, 0)));
        return session_->pointer_motion_absolute(*best, local_x, local_y);
    }

    core::Result<void> play(const ButtonDown& down) {
        if (!session_->can_point()) return core::fail(kInputRefused);
        return session_->pointer_button(button_code(down.button), true);
    }
    core::Result<void> play(const ButtonUp& up) {
        if (!session_->can_point()) return core::fail(kInputRefused);
        return session_->pointer_button(button_code(up.button), false);
    }

    // Whole notches only: the part of a notch left over waits for the next turn of that axis.
    core::Result<void> play(const Wheel& wheel) {
        if (!session_->can_point()) return core::fail(kInputRefused);
        const bool vertical = wheel.axis == WheelAxis::Vertical;
        auto& carry = carry_[vertical ? 0 : 1];
        carry += wheel.data;
        std::int64_t clicks = carry / kNotch;
        carry -= clicks * kNotch;
        clicks = std::clamp(clicks, -kMaxClicks, kMaxClicks);
        if (clicks == 0) return {};
        // Vertical wheel data is positive away from the user (up); the session's steps are
        // positive down.
        const auto steps = std::int32_t(vertical ? -clicks : clicks);
        return session_->pointer_axis_discrete(
            vertical ? ScrollAxis::Vertical : ScrollAxis::Horizontal, steps);
    }

    core::Result<void> play(const KeyDown& down) {
        const std::uint32_t sym = keysym_of_key(down.code);
        if (sym == 0) return {};
        if (!session_->can_type()) return core::fail(kInputRefused);
        auto done = session_->keyboard_keysym(sym, true);
        if (done) pressed_.push_back(sym);
        return done;
    }

    core::Result<void> play(const KeyUp& up) {
        const std::uint32_t sym = keysym_of_key(up.code);
        const auto it = std::find(pressed_.rbegin(), pressed_.rend(), sym);
        if (sym == 0 || it == pressed_.rend()) return {};
        pressed_.erase(std::next(it).base());
        return session_->keyboard_keysym(sym, false);
    }

    core::Result<void> play(const CharDown& down) {
        if (!session_->can_type()) return core::fail(kInputRefused);
        if (on_every_layout(down.code_point))
            return session_->keyboard_keysym(keysym_of_char(down.code_point), true);
        return unicode_entry(down.code_point);
    }

    core::Result<void> play(const CharUp& up) {
        if (!on_every_layout(up.code_point)) return {};
        return session_->keyboard_keysym(keysym_of_char(up.code_point), false);
    }

    // Ctrl+Shift+U, the code point in lower-case hexadecimal, space.
    core::Result<void> unicode_entry(char32_t cp) {
        std::array<char, 16> hex{};
        std::snprintf(hex.data(), hex.size(), "%x", unsigned(cp));
        std::vector<std::pair<std::uint32_t, bool>> strokes = {
            {kControlL, true}, {kShiftL, true},  {kLowerU, true},
            {kLowerU, false},  {kShiftL, false}, {kControlL, false}};
        for (const char* c = hex.data(); *c; ++c) {
            strokes.emplace_back(std::uint32_t(*c), true);
            strokes.emplace_back(std::uint32_t(*c), false);
        }
        strokes.emplace_back(kSpace, true);
        strokes.emplace_back(kSpace, false);
        for (const auto& [sym, pressed] : strokes)
            if (auto done = session_->keyboard_keysym(sym, pressed); !done) return done;
        return {};
    }

    std::mutex lock_;                         // guards every member below: one request at a time
    std::shared_ptr<RemoteSession> session_;  // the request's session
    std::vector<std::uint32_t> pressed_;      // named keys held down by this request
    // Wheel turns not yet sent, in 120ths of a notch: vertical, horizontal.
    std::array<std::int64_t, 2> carry_{};
};

Sender& sender() {
    static Sender* s = new Sender();
    return *s;
}

}  // namespace

core::Result<void> send_remote_input(std::span<const InputRecord> records) {
    return sender().send(records);
}

bool remote_input_available() {
    auto session = remote_session();
    return session && (*session)->can_point() && (*session)->can_type();
}

}  // namespace vt::platform::wayland
