// Synthetic input through the X server's XTEST extension, on a connection of our own (opened
// from $DISPLAY, independent of the toolkit), so it serves the windowed program and the headless
// harness alike.
//
// On a Wayland desktop the X server (Xwayland, if any) reaches X clients only: there input goes
// through the desktop's remote-desktop session instead (wayland/remote_input.h).
//
// Threads: one process-wide Injector; its mutex guards the connection and every member, so
// Xlib is never entered on this connection by two threads at once (XInitThreads is not relied
// on: the toolkit may have opened its own connection before this code runs).
//
// Text is typed independent of the keyboard layout: each character's keysym is put on a spare
// keycode (one the layout leaves empty), pressed and released. The server announces every
// mapping change to all clients before the key events that follow it on this connection, but
// clients (GDK among them) fetch the mapping when they read a key event, not when the server
// sends it: a keycode must keep its keysym until the client has read its presses, however long
// the client takes. So:
// - the presses go to the focused toplevel window, the target; before a keycode whose presses
//   may still be unread carries another keysym or is emptied, the target is pinged
//   (_NET_WM_PING), and it answers only once it has handled every event queued before the ping;
// - keycodes are lent least recently pressed first, and a character already lent keeps its
//   keycode;
// - a request whose target does not answer within kReadPatience stops there and says how much
//   of its text was typed; what was typed keeps its keycodes until the target reads it;
// - an unused keycode is emptied again by the restorer thread once the target has confirmed its
//   last press, and at exit those confirmed by a last ping. A target that answers no pings
//   (some clients do not take part in the protocol) is given kGrace after the last press.

#include "platform/input.h"
#include "platform/session.h"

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
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/keysyms.h"
#include "platform/linux/wayland/remote_input.h"
#include "platform/linux/wayland/remote_session.h"
#include "platform/linux/wayland/wlr_input.h"
#include "platform/linux/x_connection.h"

namespace vt::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a borrowed keycode keeps its keysym after its last press at least.
constexpr auto kGrace = std::chrono::milliseconds(1500);
// Whole wheel clicks sent for one axis of one request at most; a larger turn is cut there, so
// a hostile amount cannot make the server queue millions of clicks.
constexpr std::int64_t kMaxClicks = 100;
constexpr std::int64_t kNotch = 120;
// How long typing waits for the focused program to confirm that it has read the keys sent so
// far before a keycode changes meaning. A live program answers within milliseconds; one busy
// laying out a long text on a loaded machine takes seconds. A program that reads none of its
// keyboard for this long has stopped: the request ends there, saying how much was typed.
constexpr auto kReadPatience = std::chrono::seconds(10);
// The restorer asks a busy program briefly and often rather than holding typing up.
constexpr auto kRestorerPatience = std::chrono::milliseconds(200);
// At exit: one last short chance to confirm.
constexpr auto kExitPatience = std::chrono::milliseconds(1000);

struct DisplayCloser {
    void operator()(Display* display) const { close_connection(display); }
};

struct KeymapFree {
    void operator()(KeySym* syms) const { XFree(syms); }
};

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

// Why a request stopped before its end.
enum class Stop { Going, Unread, Lost };

class Injector {
    struct Borrowed;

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
        if (!display_ || broken()) return;
        // The last presses may not have been read yet: a last chance for the target to say so.
        // Keycodes it has not confirmed keep their keysyms, so that what was typed still
        // arrives as typed.
        if (presses_ > confirmed_ && target_ != 0) (void)confirm(kExitPatience);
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
        if (!display)
            return core::fail(desktop_session() == DesktopSession::Wayland ? kInputRefusedWayland
                                                                           : kInputRefused);
        keymap_read_ = false;
        target_read_ = false;
        stop_ = Stop::Going;
        typed_ = 0;
        pressed_keys_.clear();
        std::size_t characters = 0;
        for (const auto& record : records)
            characters += std::holds_alternative<CharDown>(record) ? 1 : 0;
        for (const auto& record : records) {
            std::visit([&](const auto& r) { play(r); }, record);
            if (broken()) stop_ = Stop::Lost;
            if (stop_ != Stop::Going) break;
        }
        if (stop_ == Stop::Lost || broken()) {
            drop();
            return core::fail(typed_text(kDisplayLost, typed_, characters));
        }
        // A request cut short leaves no key held down.
        for (auto it = pressed_keys_.rbegin(); it != pressed_keys_.rend(); ++it)
            XTestFakeKeyEvent(display, it->second, False, CurrentTime);
        // Every mapping change is announced to every client, this one too: drop those notices
        // rather than let them pile up in a queue nobody reads.
        XSync(display, True);
        if (!borrowed_.empty()) start_restorer();
        if (stop_ == Stop::Unread) return core::fail(typed_text(kNotRead, typed_, characters));
        return {};
    }

private:
    // "<why> <typed> of <total> characters were typed." with thousands separated by commas.
    static std::string typed_text(std::string_view why, std::size_t typed, std::size_t total) {
        return std::string(why) + " " + grouped(typed) + " of " + grouped(total) +
               " characters were typed.";
    }
    static std::string grouped(std::size_t n) {
        std::string digits = std::to_string(n);
        for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
        return digits;
    }

    // The connection, opened on first use; nullptr without a display or without XTEST (and
    // then tried again next time). Lock held.
    Display* open() {
        if (broken()) drop();
        if (display_) return display_.get();
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return nullptr;
        std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
        if (!display) return nullptr;
        survive_connection_loss(display.get());
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
            return nullptr;
        // Our fake events must not wait behind another client's server grab.
        XTestGrabControl(display.get(), True);
        wm_protocols_ = XInternAtom(display.get(), "WM_PROTOCOLS", False);
        wm_ping_ = XInternAtom(display.get(), "_NET_WM_PING", False);
        if (connection_lost(display.get())) return nullptr;
        display_ = std::move(display);
        return display_.get();
    }

    bool broken() const { return display_ && connection_lost(display_.get()); }

    // Forgets a broken connection and everything lent on it: the server that held the mapping
    // has gone, or will never hear from this connection again. Lock held.
    void drop() {
        display_.reset();
        borrowed_.clear();
        spares_.clear();
        keymap_.clear();
        presses_ = confirmed_ = 0;
        target_ = 0;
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
        pressed_keys_.erase(std::next(it).base());
    }

    void play(const CharDown& down) {
        const KeyCode code = borrow(keysym_of_char(down.code_point));
        if (code == 0) return;
        XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    }

    // A character counts as typed once its key is down and up again.
    void play(const CharUp& up) {
        const KeySym sym = keysym_of_char(up.code_point);
        const auto it = std::find_if(borrowed_.begin(), borrowed_.end(),
                                     [&](const Borrowed& b) { return b.sym == sym; });
        if (it == borrowed_.end()) return;
        XTestFakeKeyEvent(display_.get(), it->code, False, CurrentTime);
        ++typed_;
    }

    // The keycode carrying `sym` for this request: one already borrowed for it, else the least
    // recently used spare keycode, remapped to it. 0 when the keyboard has no spare keycode or
    // the request has to stop (stop_ says why).
    KeyCode borrow(KeySym sym) {
        if (!keymap_read_) read_keymap();
        if (!target_read_) take_target();
        if (stop_ != Stop::Going) return 0;
        const auto held = std::find_if(borrowed_.begin(), borrowed_.end(),
                                       [&](const Borrowed& b) { return b.sym == sym; });
        if (held != borrowed_.end()) {
            held->used = Clock::now();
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
            // been read, the target must confirm that it has read them before their keycode
            // changes; a target that answers no pings is given kGrace since the press.
            if (oldest->press > confirmed_) {
                if (target_ != 0) {
                    if (!confirm(kReadPatience)) {
                        if (stop_ == Stop::Going) stop_ = Stop::Unread;
                        return 0;
                    }
                } else if (oldest->used + kGrace > Clock::now()) {
                    XSync(display_.get(), False);
                }
            }
            code = oldest->code;
            borrowed_.erase(oldest);
        }
        // Both levels carry the keysym, so a held Shift or Caps Lock does not change it.
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(display_.get(), code, 2, syms, 1);
        borrowed_.push_back({code, sym, Clock::now(), ++presses_});
        return code;
    }

    // The window this request's presses go to. Presses still unread by an earlier target are
    // waited for first; one that has stopped answering (or has gone) is left to itself, as the
    // keyboard has moved on from it. Lock held.
    void take_target() {
        target_read_ = true;
        const Window now = focused_toplevel();
        if (now == target_) return;
        if (presses_ > confirmed_ && target_ != 0) (void)confirm(kReadPatience);
        if (broken()) {
            stop_ = Stop::Lost;
            return;
        }
        confirmed_ = presses_;
        target_ = now;
    }

    // The toplevel window that has the keyboard focus and answers pings, or 0. Lock held.
    Window focused_toplevel() {
        Display* display = display_.get();
        ignore_errors();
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
        Window found = 0;
        // Up from the focus window to the first that lists the ping among its protocols.
        for (int depth = 0; window != None && window != PointerRoot && depth < 16; ++depth) {
            Atom* protocols = nullptr;
            int count = 0;
            if (XGetWMProtocols(display, window, &protocols, &count)) {
                const bool pings =
                    std::find(protocols, protocols + count, wm_ping_) != protocols + count;
                XFree(protocols);
                if (pings) {
                    found = window;
                    break;
                }
            }
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            if (parent == root) break;
            window = parent;
        }
        heed_errors();
        return found;
    }

    // The windows asked about and pinged belong to other clients and may go away meanwhile:
    // the errors that causes are ours to ignore, not the process's end. Lock held.
    void ignore_errors() {
        XSync(display_.get(), False);
        ignoring_errors_on = display_.get();
        previous_error_handler = XSetErrorHandler(ignore_errors_on_ours);
    }
    void heed_errors() {
        XSync(display_.get(), False);
        XSetErrorHandler(previous_error_handler);
        ignoring_errors_on = nullptr;
    }

    // A barrier behind the key events sent so far: pings the target and waits up to `patience`
    // for its answer, which it gives only once it has handled every event queued before the
    // ping, so it has looked up each keycode already. Answers whether it confirmed. Lock held.
    bool confirm(Clock::duration patience) {
        Display* display = display_.get();
        const std::uint64_t asked = presses_;
        const Window root = DefaultRootWindow(display);
        const long token = ++pings_;
        ignore_errors();
        // The answer goes to the root window, to those selecting structure changes on it.
        XSelectInput(display, root, SubstructureNotifyMask);
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = target_;
        ping.xclient.message_type = wm_protocols_;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = long(wm_ping_);
        ping.xclient.data.l[1] = token;
        ping.xclient.data.l[2] = long(target_);
        XSendEvent(display, target_, False, NoEventMask, &ping);
        XFlush(display);
        const auto deadline = Clock::now() + patience;
        bool answered = false;
        bool gone = false;
        while (!answered && !broken()) {
            XEvent event{};
            while (!answered && XPending(display)) {
                XNextEvent(display, &event);
                answered =
                    event.type == ClientMessage && event.xclient.message_type == wm_protocols_ &&
                    Atom(event.xclient.data.l[0]) == wm_ping_ && event.xclient.data.l[1] == token;
                // A target that has gone reads nothing more, and nothing of it can be garbled.
                gone =
                    gone || (event.type == DestroyNotify && event.xdestroywindow.window == target_);
                answered = answered || gone;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (answered || left.count() <= 0) break;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, int(std::min<long long>(left.count(), 100)));
        }
        if (broken()) {
            stop_ = Stop::Lost;
            ignoring_errors_on = nullptr;
            XSetErrorHandler(previous_error_handler);
            return false;
        }
        if (answered) confirmed_ = asked;
        XSelectInput(display, root, NoEventMask);
        // Structure events that came meanwhile are of no interest.
        XSync(display, True);
        heed_errors();
        return answered;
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

    // Whether a lent keycode may be emptied at `now`: its last press is past kGrace and, where
    // the target answers pings, confirmed read.
    bool may_empty(const Borrowed& b, Clock::time_point now) const {
        return b.used + kGrace <= now && (b.press <= confirmed_ || target_ == 0);
    }

    // Empties every keycode lent out that may be emptied at `now` (Clock::time_point::max():
    // at exit, every one confirmed) and still carries our keysym. Lock held.
    void restore(Clock::time_point now) {
        Display* display = display_.get();
        for (auto it = borrowed_.begin(); it != borrowed_.end();) {
            if (!may_empty(*it, now)) {
                ++it;
                continue;
            }
            int per = 0;
            std::unique_ptr<KeySym, KeymapFree> current(
                XGetKeyboardMapping(display, it->code, 1, &per));
            if (current && per >= 1 && current.get()[0] == it->sym) {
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
            Clock::time_point retry{};  // a target that did not answer is asked again then
            while (!stop.stop_requested()) {
                if (borrowed_.empty() || !display_ || broken()) {
                    wake_.wait(guard, stop,
                               [&] { return !borrowed_.empty() && display_ && !broken(); });
                    continue;
                }
                const auto oldest = std::min_element(
                    borrowed_.begin(), borrowed_.end(),
                    [](const Borrowed& a, const Borrowed& b) { return a.used < b.used; });
                const auto due = std::max(oldest->used + kGrace, retry);
                if (Clock::now() < due) {
                    wake_.wait_until(guard, stop, due, [] { return false; });
                    continue;
                }
                const auto now = Clock::now();
                const bool unconfirmed =
                    std::any_of(borrowed_.begin(), borrowed_.end(), [&](const Borrowed& b) {
                        return b.used + kGrace <= now && b.press > confirmed_;
                    });
                if (unconfirmed && target_ != 0 && !confirm(kRestorerPatience)) {
                    // Still busy (or hung): its keycodes keep their keysyms until it reads.
                    if (broken()) continue;
                    retry = Clock::now() + kGrace;
                    continue;
                }
                restore(now);
                XSync(display_.get(), True);
            }
        });
    }

    struct Borrowed {
        KeyCode code = 0;
        KeySym sym = NoSymbol;
        Clock::time_point used;   // its last press
        std::uint64_t press = 0;  // the number of the last press of it, counted from 1
    };

    std::mutex lock_;  // guards every member below and every use of the connection
    std::unique_ptr<Display, DisplayCloser> display_;
    Atom wm_protocols_ = None;
    Atom wm_ping_ = None;
    long pings_ = 0;  // the last ping's token
    // Borrowed-key presses counted so far; those up to confirmed_ are known to have been read
    // by target_.
    std::uint64_t presses_ = 0;
    std::uint64_t confirmed_ = 0;
    // The focused toplevel the presses went to, or 0 when none answers pings.
    Window target_ = 0;
    // This request has looked for its target.
    bool target_read_ = false;
    // Why this request stopped early, and the characters it typed.
    Stop stop_ = Stop::Going;
    std::size_t typed_ = 0;
    // Wheel turns not yet sent, in 120ths of a notch: vertical, horizontal.
    std::array<std::int64_t, 2> carry_{};
    // Keycodes remapped by us, with their keysym and their last press.
    std::vector<Borrowed> borrowed_;
    // This request's view of the keyboard: keycodes we may remap, in keycode order.
    std::vector<KeyCode> spares_;
    // This request's copy of the keyboard map: per_ keysyms for each keycode from low_ on.
    std::vector<KeySym> keymap_;
    int low_ = 0;
    int per_ = 0;
    bool keymap_read_ = false;
    // Named keys pressed in this request: their virtual-key number and the keycode pressed.
    std::vector<std::pair<std::uint16_t, KeyCode>> pressed_keys_;
    std::condition_variable_any wake_;
    std::jthread restorer_;  // last: stopped first, before the members it uses go
};

Injector& injector() {
    static Injector instance;
    return instance;
}

// wlroots desktops take input through their own protocols (an X display beside them is
// Xwayland, which reaches X clients only).
bool wlr_route() {
    return desktop_session() == DesktopSession::Wayland && !current_desktop_is("GNOME") &&
           wayland::wlr_input_available();
}

}  // namespace

// A Wayland desktop takes input only through its remote-desktop session; X11 through XTEST.
core::Result<void> send_input(std::span<const InputRecord> records) {
    if (desktop_session() == DesktopSession::Wayland) {
        if (current_desktop_is("GNOME")) return wayland::send_remote_input(records);
        if (wlr_route()) return wayland::wlr_send_input(records);
        if (wayland::portal_offers("org.freedesktop.portal.RemoteDesktop"))
            return wayland::send_remote_input(records);
        // Neither: the virtual devices' own failure says why (refused, or the compositor gone).
        return wayland::wlr_send_input(records);
    }
    return injector().send(records);
}

bool input_available() {
    if (desktop_session() == DesktopSession::Wayland) {
        if (current_desktop_is("GNOME")) return wayland::remote_input_available();
        return wlr_route() || wayland::portal_offers("org.freedesktop.portal.RemoteDesktop");
    }
    return injector().available();
}

}  // namespace vt::platform
