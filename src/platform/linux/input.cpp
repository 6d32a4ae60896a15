// Synthetic input through the X server's XTEST extension, on a connection of our own (opened
// from $DISPLAY, independent of the toolkit), so it serves the windowed program and the headless
// harness alike.
//
// Threads: one process-wide Injector; its mutex guards the connection and every member, so
// Xlib is never entered on this connection by two threads at once (XInitThreads is not relied
// on: the toolkit may have opened its own connection before this code runs).
//
// Text is typed independent of the keyboard layout: each character's keysym is put on a spare
// keycode (one the layout leaves empty), pressed and released. The server announces every
// mapping change to all clients before the key events that follow it on this connection, but
// clients (GDK among them) fetch the mapping when they read a key event, not when the server
// sends it: a keycode must keep its keysym until the client has read its presses. So:
// - keycodes are lent least recently pressed first, and a character already lent keeps its
//   keycode;
// - before a keycode whose presses may still be unread carries another keysym, the focused
//   client is pinged (_NET_WM_PING) and answered only once it has handled every event queued
//   before the ping; a client that does not answer within kPingPatience is not asked again in
//   that request;
// - an unused keycode is emptied again kGrace after its last press, by the restorer thread, and
//   all of them at exit, after a last ping.

#include "platform/input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace vt::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a borrowed keycode keeps its keysym after its last press.
constexpr auto kGrace = std::chrono::milliseconds(1500);
// Whole wheel clicks sent for one axis of one request at most; a larger turn is cut there, so
// a hostile amount cannot make the server queue millions of clicks.
constexpr std::int64_t kMaxClicks = 100;
constexpr std::int64_t kNotch = 120;
// How long a keycode about to be reused waits for the focused client to confirm that it has
// read the earlier presses. A live client answers within milliseconds, but one busy with its
// first text (loading fonts and input methods) on a loaded machine has taken over half a
// second; a client that does not answer in time is not asked again in the same request.
constexpr auto kPingPatience = std::chrono::milliseconds(2000);

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct KeymapFree {
    void operator()(KeySym* syms) const { XFree(syms); }
};

KeySym keysym_of_char(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
            return XK_Return;
        case U'\t':
            return XK_Tab;
        case U'\b':
            return XK_BackSpace;
        case 0x1B:
            return XK_Escape;
        default:
            break;
    }
    // Latin-1's printable characters are their own keysyms; every other character has the
    // Unicode keysym.
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return KeySym(cp);
    return KeySym(0x1000000 + cp);
}

KeySym keysym_of_key(std::uint16_t code) {
    if (code >= 0x41 && code <= 0x5A) return XK_a + (code - 0x41);
    if (code >= 0x70 && code <= 0x7B) return XK_F1 + (code - 0x70);
    switch (code) {
        case 0x0D:
            return XK_Return;
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x1B:
            return XK_Escape;
        case 0x20:
            return XK_space;
        case 0x10:
            return XK_Shift_L;
        case 0x11:
            return XK_Control_L;
        case 0x12:
            return XK_Alt_L;
        case 0x5B:
            return XK_Super_L;
        case 0x21:
            return XK_Prior;
        case 0x22:
            return XK_Next;
        case 0x23:
            return XK_End;
        case 0x24:
            return XK_Home;
        case 0x25:
            return XK_Left;
        case 0x26:
            return XK_Up;
        case 0x27:
            return XK_Right;
        case 0x28:
            return XK_Down;
        case 0x2C:
            return XK_Print;
        case 0x2E:
            return XK_Delete;
        default:
            return NoSymbol;
    }
}

unsigned button_number(MouseButton button) {
    switch (button) {
        case MouseButton::Right:
            return 3;
        case MouseButton::Middle:
            return 2;
        case MouseButton::Left:
            break;
    }
    return 1;
}

// 0..65535 onto 0..size-1, rounded to the nearest pixel (halves up): 0 is the first pixel,
// 65535 the last.
int to_pixel(std::uint16_t at, unsigned size) {
    if (size == 0) return 0;
    return int((std::uint64_t(at) * (size - 1) + 32767) / 65535);
}

// While a ping runs: our connection, whose errors are ignored, and the handler that
// answers every other connection's. Set and read under the Injector's lock.
Display* ignoring_errors_on = nullptr;
XErrorHandler previous_error_handler = nullptr;

int ignore_errors_on_ours(Display* display, XErrorEvent* error) {
    if (display == ignoring_errors_on) return 0;
    return previous_error_handler ? previous_error_handler(display, error) : 0;
}

class Injector {
public:
    Injector() = default;
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    ~Injector() {
        if (restorer_.joinable()) {
            restorer_.request_stop();
            restorer_.join();
        }
        std::lock_guard guard(lock_);
        if (!display_) return;
        // The last presses may not have been read yet: the keycodes keep their keysyms until
        // the focused client says it has.
        if (!borrowed_.empty()) wait_for_focused_client();
        restore(Clock::time_point::max());
        XSync(display_.get(), False);
    }

    bool available() {
        std::lock_guard guard(lock_);
        return open() != nullptr;
    }

    core::Result<void> send(std::span<const InputRecord> records) {
        std::lock_guard guard(lock_);
        Display* display = open();
        if (!display) return core::fail(kInputRefused);
        request_ = Clock::now();
        unanswered_ = false;
        keymap_read_ = false;
        pressed_keys_.clear();
        for (const auto& record : records) std::visit([&](const auto& r) { play(r); }, record);
        // Every mapping change is announced to every client, this one too: drop those notices
        // rather than let them pile up in a queue nobody reads.
        XSync(display, True);
        if (!borrowed_.empty()) start_restorer();
        return {};
    }

private:
    // The connection, opened on first use; nullptr without a display or without XTEST (and
    // then tried again next time). Lock held.
    Display* open() {
        if (display_) return display_.get();
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
        if (!display) return nullptr;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
            return nullptr;
        // Our fake events must not wait behind another client's server grab.
        XTestGrabControl(display.get(), True);
        wm_protocols_ = XInternAtom(display.get(), "WM_PROTOCOLS", False);
        wm_ping_ = XInternAtom(display.get(), "_NET_WM_PING", False);
        display_ = std::move(display);
        return display_.get();
    }

    void play(const PointerMove& move) {
        Display* display = display_.get();
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
                     &depth);
        XTestFakeMotionEvent(display, DefaultScreen(display), to_pixel(move.x, width),
                             to_pixel(move.y, height), CurrentTime);
    }

    void play(const ButtonDown& down) {
        XTestFakeButtonEvent(display_.get(), button_number(down.button), True, CurrentTime);
    }
    void play(const ButtonUp& up) {
        XTestFakeButtonEvent(display_.get(), button_number(up.button), False, CurrentTime);
    }

    // Whole clicks only: the part of a notch left over waits for the next turn of that axis.
    void play(const Wheel& wheel) {
        auto& carry = carry_[wheel.axis == WheelAxis::Vertical ? 0 : 1];
        carry += wheel.data;
        std::int64_t clicks = carry / kNotch;
        carry -= clicks * kNotch;
        clicks = std::clamp(clicks, -kMaxClicks, kMaxClicks);
        // Vertical: positive data turns away from the user, button 4 (up); horizontal: positive
        // scrolls right, button 7.
        const unsigned button =
            wheel.axis == WheelAxis::Vertical ? (clicks > 0 ? 4 : 5) : (clicks > 0 ? 7 : 6);
        for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
            XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
            XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
        }
    }

    void play(const KeyDown& down) {
        const KeySym sym = keysym_of_key(down.code);
        KeyCode code = keycode_of(sym);
        if (code == 0) code = borrow(sym);
        if (code == 0) return;
        pressed_keys_.emplace_back(down.code, code);
        XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    }

    void play(const KeyUp& up) {
        const auto it = std::find_if(pressed_keys_.rbegin(), pressed_keys_.rend(),
                                     [&](const auto& p) { return p.first == up.code; });
        if (it == pressed_keys_.rend()) return;
        XTestFakeKeyEvent(display_.get(), it->second, False, CurrentTime);
    }

    void play(const CharDown& down) {
        const KeyCode code = borrow(keysym_of_char(down.code_point));
        if (code == 0) return;
        XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    }

    void play(const CharUp& up) {
        const KeySym sym = keysym_of_char(up.code_point);
        const auto it = std::find_if(borrowed_.begin(), borrowed_.end(),
                                     [&](const Borrowed& b) { return b.sym == sym; });
        if (it == borrowed_.end()) return;
        XTestFakeKeyEvent(display_.get(), it->code, False, CurrentTime);
    }

    // The keycode carrying `sym` for this request: one already borrowed for it, else the least
    // recently used spare keycode, remapped to it. 0 when the keyboard has no spare keycode.
    KeyCode borrow(KeySym sym) {
        if (!keymap_read_) read_keymap();
        const auto held = std::find_if(borrowed_.begin(), borrowed_.end(),
                                       [&](const Borrowed& b) { return b.sym == sym; });
        if (held != borrowed_.end()) {
            held->used = request_;
            held->press = ++presses_;
            return held->code;
        }
        if (spares_.empty()) return 0;
        // Spares not lent out come first; then the keycode lent out longest ago.
        KeyCode code = 0;
        for (const KeyCode spare : spares_) {
            const bool lent = std::any_of(borrowed_.begin(), borrowed_.end(),
                                          [&](const Borrowed& b) { return b.code == spare; });
            if (!lent) {
                code = spare;
                break;
            }
        }
        if (code == 0) {
            const auto oldest = std::min_element(
                borrowed_.begin(), borrowed_.end(),
                [](const Borrowed& a, const Borrowed& b) { return a.press < b.press; });
            // Every spare already carries a character. Unless its presses are known to have
            // been read (before the last answered ping, or long ago), the client must confirm
            // that it has read them before their keycode changes.
            if (oldest->press > confirmed_ && oldest->used + kGrace > Clock::now())
                wait_for_focused_client();
            code = oldest->code;
            borrowed_.erase(oldest);
        }
        // Both levels carry the keysym, so a held Shift or Caps Lock does not change it.
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(display_.get(), code, 2, syms, 1);
        borrowed_.push_back({code, sym, request_, ++presses_});
        return code;
    }

    // The toplevel window that has the keyboard focus and answers pings, or 0. Lock held.
    Window focused_toplevel() {
        Display* display = display_.get();
        Window window = 0;
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        if (window == PointerRoot) {
            Window root = 0, child = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy,
                          &mask);
            window = child;
        }
        // Up from the focus window to the first that lists the ping among its protocols.
        for (int depth = 0; window != None && window != PointerRoot && depth < 16; ++depth) {
            Atom* protocols = nullptr;
            int count = 0;
            if (XGetWMProtocols(display, window, &protocols, &count)) {
                const bool pings =
                    std::find(protocols, protocols + count, wm_ping_) != protocols + count;
                XFree(protocols);
                if (pings) return window;
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &n)) return 0;
            if (children) XFree(children);
            if (parent == root) return 0;
            window = parent;
        }
        return 0;
    }

    // A barrier behind the key events sent so far: pings the focused client (the one those
    // events go to) and waits for its answer, which it gives only once it has handled every
    // event queued before the ping, so it has looked up each keycode already. A client that
    // does not answer pings is waited for no longer than kPingPatience. Lock held.
    // The windows asked about and pinged belong to other clients and may go away meanwhile:
    // the errors that causes are ours to ignore, not the process's end.
    void wait_for_focused_client() {
        Display* display = display_.get();
        XSync(display, False);
        ignoring_errors_on = display;
        previous_error_handler = XSetErrorHandler(ignore_errors_on_ours);
        ping_focused_client();
        XSync(display, True);
        XSetErrorHandler(previous_error_handler);
        ignoring_errors_on = nullptr;
    }

    void ping_focused_client() {
        Display* display = display_.get();
        const Window target = unanswered_ ? 0 : focused_toplevel();
        if (target == 0) {
            XSync(display, False);
            return;
        }
        const std::uint64_t asked = presses_;
        const Window root = DefaultRootWindow(display);
        const long token = ++pings_;
        // The answer goes to the root window, to those selecting structure changes on it.
        XSelectInput(display, root, SubstructureNotifyMask);
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = target;
        ping.xclient.message_type = wm_protocols_;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = long(wm_ping_);
        ping.xclient.data.l[1] = token;
        ping.xclient.data.l[2] = long(target);
        XSendEvent(display, target, False, NoEventMask, &ping);
        XFlush(display);
        const auto deadline = Clock::now() + kPingPatience;
        bool answered = false;
        while (!answered) {
            XEvent event{};
            while (!answered && XPending(display)) {
                XNextEvent(display, &event);
                answered =
                    event.type == ClientMessage && event.xclient.message_type == wm_protocols_ &&
                    Atom(event.xclient.data.l[0]) == wm_ping_ && event.xclient.data.l[1] == token;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (answered || left.count() <= 0) break;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, int(left.count()));
        }
        if (answered)
            confirmed_ = asked;
        else
            unanswered_ = true;  // not asked again in this request
        XSelectInput(display, root, NoEventMask);
        // Structure events that came meanwhile are of no interest.
        XSync(display, True);
    }

    // The keycode of the current layout that carries `sym`, preferring the first column (no
    // modifier), as XKeysymToKeycode does but on the map read for this request: Xlib's own copy
    // would only follow a layout change once this connection had read the change's events.
    KeyCode keycode_of(KeySym sym) {
        if (!keymap_read_) read_keymap();
        if (per_ < 1) return 0;
        const std::size_t codes = keymap_.size() / std::size_t(per_);
        for (int column = 0; column < per_; ++column)
            for (std::size_t i = 0; i < codes; ++i)
                if (keymap_[i * std::size_t(per_) + std::size_t(column)] == sym)
                    return KeyCode(low_ + int(i));
        return 0;
    }

    // The keyboard map, and from it the keycodes we may lend: the empty ones and those still
    // lent out by us. Forgets a lent keycode the layout has since given other keysyms (a new
    // layout was loaded). Lock held.
    void read_keymap() {
        keymap_read_ = true;
        spares_.clear();
        keymap_.clear();
        int high = 0;
        per_ = 0;
        XDisplayKeycodes(display_.get(), &low_, &high);
        std::unique_ptr<KeySym, KeymapFree> map(
            XGetKeyboardMapping(display_.get(), KeyCode(low_), high - low_ + 1, &per_));
        if (!map || per_ < 1) {
            per_ = 0;
            return;
        }
        keymap_.assign(map.get(), map.get() + std::size_t(high - low_ + 1) * std::size_t(per_));
        for (int code = low_; code <= high; ++code) {
            const KeySym* syms = keymap_.data() + std::size_t(code - low_) * std::size_t(per_);
            const bool empty = std::all_of(syms, syms + per_, [](KeySym s) { return s == 0; });
            const auto lent = std::find_if(borrowed_.begin(), borrowed_.end(),
                                           [&](const Borrowed& b) { return b.code == code; });
            if (lent != borrowed_.end() && syms[0] != lent->sym) {
                borrowed_.erase(lent);
                if (!empty) continue;
            } else if (lent == borrowed_.end() && !empty) {
                continue;
            }
            spares_.push_back(KeyCode(code));
        }
    }

    // Empties every keycode lent out and last used before `before` that still carries our
    // keysym. Lock held.
    void restore(Clock::time_point before) {
        Display* display = display_.get();
        for (auto it = borrowed_.begin(); it != borrowed_.end();) {
            if (before != Clock::time_point::max() && it->used + kGrace > before) {
                ++it;
                continue;
            }
            int per = 0;
            std::unique_ptr<KeySym, KeymapFree> now(
                XGetKeyboardMapping(display, it->code, 1, &per));
            if (now && per >= 1 && now.get()[0] == it->sym) {
                KeySym none = NoSymbol;
                XChangeKeyboardMapping(display, it->code, 1, &none, 1);
            }
            it = borrowed_.erase(it);
        }
    }

    void start_restorer() {
        wake_.notify_all();
        if (restorer_.joinable()) return;
        restorer_ = std::jthread([this](std::stop_token stop) {
            std::unique_lock guard(lock_);
            while (!stop.stop_requested()) {
                if (borrowed_.empty()) {
                    wake_.wait(guard, stop, [&] { return !borrowed_.empty(); });
                    continue;
                }
                const auto due = std::min_element(borrowed_.begin(), borrowed_.end(),
                                                  [](const Borrowed& a, const Borrowed& b) {
                                                      return a.used < b.used;
                                                  })
                                     ->used +
                                 kGrace;
                wake_.wait_until(guard, stop, due, [] { return false; });
                if (stop.stop_requested()) break;
                restore(Clock::now());
                XSync(display_.get(), True);
            }
        });
    }

    struct Borrowed {
        KeyCode code = 0;
        KeySym sym = NoSymbol;
        Clock::time_point used;
        std::uint64_t press = 0;  // the number of the last press of it, counted from 1
    };

    std::mutex lock_;  // guards every member below and every use of the connection
    std::unique_ptr<Display, DisplayCloser> display_;
    Atom wm_protocols_ = None;
    Atom wm_ping_ = None;
    long pings_ = 0;  // the last ping's token
    // Borrowed-key presses counted so far; those up to confirmed_ are known to have been read
    // by the focused client.
    std::uint64_t presses_ = 0;
    std::uint64_t confirmed_ = 0;
    // The focused client left a ping of this request unanswered.
    bool unanswered_ = false;
    // Wheel turns not yet sent, in 120ths of a notch: vertical, horizontal.
    std::array<std::int64_t, 2> carry_{};
    // Keycodes remapped by us, with their keysym and the request that last pressed them.
    std::vector<Borrowed> borrowed_;
    // This request's view of the keyboard: keycodes we may remap, in keycode order.
    std::vector<KeyCode> spares_;
    // This request's copy of the keyboard map: per_ keysyms for each keycode from low_ on.
    std::vector<KeySym> keymap_;
    int low_ = 0;
    int per_ = 0;
    bool keymap_read_ = false;
    Clock::time_point request_;
    // Named keys pressed in this request: their virtual-key number and the keycode pressed.
    std::vector<std::pair<std::uint16_t, KeyCode>> pressed_keys_;
    std::condition_variable_any wake_;
    std::jthread restorer_;  // last: stopped first, before the members it uses go
};

Injector& injector() {
    static Injector instance;
    return instance;
}

}  // namespace

core::Result<void> send_input(std::span<const InputRecord> records) {
    return injector().send(records);
}

bool input_available() {
    return injector().available();
}

}  // namespace vt::platform
