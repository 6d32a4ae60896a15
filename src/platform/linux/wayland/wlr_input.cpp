// Synthetic input through zwp_virtual_keyboard_v1 and zwlr_virtual_pointer_v1, on a connection
// of our own to the compositor (opened from $WAYLAND_DISPLAY on first use, independent of the
// toolkit), so it serves the windowed program and the headless harness alike.
//
// Threads: one process-wide Injector; its mutex guards the connection and every member, and
// libwayland is entered on this connection by one thread at a time.
//
// Text is typed independent of the keyboard layout: the virtual keyboard carries a keymap of our
// own (uploaded through a memfd). The named keys (letters, Return, arrows, modifiers...) sit on
// their usual keys of a PC keyboard, and every other character a request needs is put on one of
// the spare keys (those of F13 and beyond). A request whose characters are not all on it yet
// uploads a new keymap first. Unlike X, the keymap travels to the focused client on the same
// ordered stream as the keys, so a client reads each key with the keymap it was pressed under.
// Named keys never move: GTK 3 matches its key bindings (Return activates, Ctrl+A selects all)
// through the keymap it saw first, as it does not follow later keymaps there.
//
// The compositor does not derive the modifier state from our keys: each press or release of a
// modifier key is followed by the modifier state it makes.

#include "platform/linux/wayland/wlr_input.h"

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace vt::platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// How long the compositor may take to read what we sent and answer a sync. A live compositor
// answers within milliseconds; this only ends a request to one that has hung.
constexpr auto kPatience = std::chrono::seconds(10);
// The spare keys (Linux key codes) that carry characters: F13 to F24 and the media keys after
// them, which no toolkit binds to editing. Their XKB keycodes (8 more) stay within X's range.
constexpr std::uint32_t kFirstSpare = 183;
constexpr std::uint32_t kLastSpare = 247;
// Whole wheel notches sent for one axis of one request at most; a larger turn is cut there.
constexpr std::int64_t kMaxClicks = 100;
constexpr std::int64_t kNotch = 120;
// linux/input-event-codes.h
constexpr std::uint32_t kBtnLeft = 0x110;
constexpr std::uint32_t kBtnRight = 0x111;
constexpr std::uint32_t kBtnMiddle = 0x112;

// The modifier keys, each with its real modifier's bit in xkbcommon's fixed order of the eight
// real modifiers.
struct ModifierKey {
    xkb_keysym_t sym;
    std::uint32_t mask;
    const char* real;
};
constexpr std::array<ModifierKey, 4> kModifiers{{
    {XKB_KEY_Shift_L, 1u << 0, "Shift"},
    {XKB_KEY_Control_L, 1u << 2, "Control"},
    {XKB_KEY_Alt_L, 1u << 3, "Mod1"},
    {XKB_KEY_Super_L, 1u << 6, "Mod4"},
}};

// Keys of a PC keyboard with their Linux key codes (linux/input-event-codes.h): every named key
// and the characters that have a key of their own.
struct StandardKey {
    xkb_keysym_t sym;
    std::uint32_t code;
};
constexpr StandardKey kStandard[] = {
    {XKB_KEY_Escape, 1},     {XKB_KEY_1, 2},        {XKB_KEY_2, 3},         {XKB_KEY_3, 4},
    {XKB_KEY_4, 5},          {XKB_KEY_5, 6},        {XKB_KEY_6, 7},         {XKB_KEY_7, 8},
    {XKB_KEY_8, 9},          {XKB_KEY_9, 10},       {XKB_KEY_0, 11},        {XKB_KEY_BackSpace, 14},
    {XKB_KEY_Tab, 15},       {XKB_KEY_q, 16},       {XKB_KEY_w, 17},        {XKB_KEY_e, 18},
    {XKB_KEY_r, 19},         {XKB_KEY_t, 20},       {XKB_KEY_y, 21},        {XKB_KEY_u, 22},
    {XKB_KEY_i, 23},         {XKB_KEY_o, 24},       {XKB_KEY_p, 25},        {XKB_KEY_Return, 28},
    {XKB_KEY_Control_L, 29}, {XKB_KEY_a, 30},       {XKB_KEY_s, 31},        {XKB_KEY_d, 32},
    {XKB_KEY_f, 33},         {XKB_KEY_g, 34},       {XKB_KEY_h, 35},        {XKB_KEY_j, 36},
    {XKB_KEY_k, 37},         {XKB_KEY_l, 38},       {XKB_KEY_Shift_L, 42},  {XKB_KEY_z, 44},
    {XKB_KEY_x, 45},         {XKB_KEY_c, 46},       {XKB_KEY_v, 47},        {XKB_KEY_b, 48},
    {XKB_KEY_n, 49},         {XKB_KEY_m, 50},       {XKB_KEY_Alt_L, 56},    {XKB_KEY_space, 57},
    {XKB_KEY_F1, 59},        {XKB_KEY_F2, 60},      {XKB_KEY_F3, 61},       {XKB_KEY_F4, 62},
    {XKB_KEY_F5, 63},        {XKB_KEY_F6, 64},      {XKB_KEY_F7, 65},       {XKB_KEY_F8, 66},
    {XKB_KEY_F9, 67},        {XKB_KEY_F10, 68},     {XKB_KEY_F11, 87},      {XKB_KEY_F12, 88},
    {XKB_KEY_Print, 99},     {XKB_KEY_Home, 102},   {XKB_KEY_Up, 103},      {XKB_KEY_Prior, 104},
    {XKB_KEY_Left, 105},     {XKB_KEY_Right, 106},  {XKB_KEY_End, 107},     {XKB_KEY_Down, 108},
    {XKB_KEY_Next, 109},     {XKB_KEY_Delete, 111}, {XKB_KEY_Super_L, 125},
};

std::uint32_t standard_code(xkb_keysym_t sym) {
    for (const auto& k : kStandard)
        if (k.sym == sym) return k.code;
    return 0;
}

std::uint32_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint32_t(std::uint64_t(t.tv_sec) * 1000 + std::uint64_t(t.tv_nsec) / 1000000);
}

xkb_keysym_t keysym_of_char(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
            return XKB_KEY_Return;
        case U'\t':
            return XKB_KEY_Tab;
        case U'\b':
            return XKB_KEY_BackSpace;
        case 0x1B:
            return XKB_KEY_Escape;
        default:
            break;
    }
    const xkb_keysym_t sym = xkb_utf32_to_keysym(std::uint32_t(cp));
    return sym != XKB_KEY_NoSymbol ? sym : xkb_keysym_t(0x1000000 + cp);
}

xkb_keysym_t keysym_of_key(std::uint16_t code) {
    if (code >= 0x41 && code <= 0x5A) return XKB_KEY_a + (code - 0x41);
    if (code >= 0x70 && code <= 0x7B) return XKB_KEY_F1 + (code - 0x70);
    switch (code) {
        case 0x0D:
            return XKB_KEY_Return;
        case 0x08:
            return XKB_KEY_BackSpace;
        case 0x09:
            return XKB_KEY_Tab;
        case 0x1B:
            return XKB_KEY_Escape;
        case 0x20:
            return XKB_KEY_space;
        case 0x10:
            return XKB_KEY_Shift_L;
        case 0x11:
            return XKB_KEY_Control_L;
        case 0x12:
            return XKB_KEY_Alt_L;
        case 0x5B:
            return XKB_KEY_Super_L;
        case 0x21:
            return XKB_KEY_Prior;
        case 0x22:
            return XKB_KEY_Next;
        case 0x23:
            return XKB_KEY_End;
        case 0x24:
            return XKB_KEY_Home;
        case 0x25:
            return XKB_KEY_Left;
        case 0x26:
            return XKB_KEY_Up;
        case 0x27:
            return XKB_KEY_Right;
        case 0x28:
            return XKB_KEY_Down;
        case 0x2C:
            return XKB_KEY_Print;
        case 0x2E:
            return XKB_KEY_Delete;
        default:
            return XKB_KEY_NoSymbol;
    }
}

std::uint32_t button_code(MouseButton button) {
    switch (button) {
        case MouseButton::Right:
            return kBtnRight;
        case MouseButton::Middle:
            return kBtnMiddle;
        case MouseButton::Left:
            break;
    }
    return kBtnLeft;
}

std::string keysym_name(xkb_keysym_t sym) {
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return "NoSymbol";
    return name;
}

// Whether a keymap can name `sym` (a character without a keysym, such as a C0 control or a lone
// surrogate, cannot be typed): one bad name would make the compositor refuse the whole keymap.
bool nameable(xkb_keysym_t sym) {
    return sym != XKB_KEY_NoSymbol &&
           xkb_keysym_from_name(keysym_name(sym).c_str(), XKB_KEYSYM_NO_FLAGS) == sym;
}

// An XKB keymap with the standard keys and `spares` (Linux key code -> keysym). Letters get their
// capital on the second level, so Shift with a letter key gives the capital as on a real
// keyboard.
std::string keymap_text(const std::map<std::uint32_t, xkb_keysym_t>& spares) {
    std::map<std::uint32_t, xkb_keysym_t> keys(spares);
    for (const auto& k : kStandard) keys[k.code] = k.sym;
    std::string out = "xkb_keymap {\nxkb_keycodes \"vellumtide\" {\nminimum = 8;\nmaximum = " +
                      std::to_string(kLastSpare + 8) + ";\n";
    for (const auto& [code, sym] : keys)
        out += "<K" + std::to_string(code + 8) + "> = " + std::to_string(code + 8) + ";\n";
    out +=
        "};\nxkb_types \"vellumtide\" { include \"complete\" };\n"
        "xkb_compatibility \"vellumtide\" { include \"complete\" };\n"
        "xkb_symbols \"vellumtide\" {\n";
    for (const auto& [code, sym] : keys) {
        std::string levels = keysym_name(sym);
        if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) levels += ", " + keysym_name(sym - 0x20);
        out += "key <K" + std::to_string(code + 8) + "> { [ " + levels + " ] };\n";
    }
    for (const auto& m : kModifiers)
        out += std::string("modifier_map ") + m.real + " { <K" +
               std::to_string(standard_code(m.sym) + 8) + "> };\n";
    out += "};\n};\n";
    return out;
}

class Injector {
public:
    Injector() = default;
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;
    ~Injector() {
        std::lock_guard guard(lock_);
        drop();
    }

    bool available() {
        std::lock_guard guard(lock_);
        // A compositor that has gone is seen only by asking it.
        if (display_ && !sync()) drop();
        return open();
    }

    core::Result<void> send(std::span<const InputRecord> records) {
        std::lock_guard guard(lock_);
        if (!open()) return core::fail(kInputRefused);
        typed_ = 0;
        characters_ = 0;
        lost_ = false;
        for (const auto& record : records)
            characters_ += std::holds_alternative<CharDown>(record) ? 1 : 0;
        plan_keymap(records, 0);
        for (std::size_t i = 0; i < records.size() && !lost_; ++i) {
            at_ = i;
            std::visit([&](const auto& r) { play(r, records); }, records[i]);
            if (!lost_) lost_ = !flush();
        }
        // A request cut short leaves no key held down.
        if (!lost_) release_all();
        if (lost_ || !sync()) {
            const bool refused = display_ && wl_display_get_error(display_) == EPROTO;
            drop();
            if (refused) return core::fail(kInputRefused);
            return core::fail(std::string(kDisplayLost) + " " + grouped(typed_) + " of " +
                              grouped(characters_) + " characters were typed.");
        }
        return {};
    }

private:
    static std::string grouped(std::size_t n) {
        std::string digits = std::to_string(n);
        for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
        return digits;
    }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t) {
        auto* self = static_cast<Injector*>(data);
        const std::string_view which(interface);
        if (which == wl_seat_interface.name && !self->seat_)
            self->seat_ =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (which == zwp_virtual_keyboard_manager_v1_interface.name)
            self->keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        else if (which == zwlr_virtual_pointer_manager_v1_interface.name)
            self->pointers_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
    static void global_remove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistryListener{global, global_remove};

    // The connection with its two devices, opened on first use; false without a compositor or
    // without the protocols (and then tried again next time). Lock held.
    bool open() {
        if (display_ && wl_display_get_error(display_) != 0) drop();
        if (display_) return true;
        const char* name = std::getenv("WAYLAND_DISPLAY");
        if (!name || !*name) return false;
        display_ = wl_display_connect(nullptr);
        if (!display_) return false;
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        if (!sync() || !seat_ || !keyboards_ || !pointers_) {
            drop();
            return false;
        }
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards_, seat_);
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers_, seat_);
        spares_.clear();
        if (!upload() || !sync()) {
            drop();
            return false;
        }
        return true;
    }

    // Lock held.
    void drop() {
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (keyboards_) zwp_virtual_keyboard_manager_v1_destroy(keyboards_);
        if (pointers_) zwlr_virtual_pointer_manager_v1_destroy(pointers_);
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) {
            wl_display_flush(display_);
            wl_display_disconnect(display_);
        }
        keyboard_ = nullptr;
        pointer_ = nullptr;
        keyboards_ = nullptr;
        pointers_ = nullptr;
        seat_ = nullptr;
        registry_ = nullptr;
        display_ = nullptr;
        spares_.clear();
        held_.clear();
        mods_ = 0;
        carry_ = {};
    }

    // Waits for what is queued to leave, reading the compositor's events meanwhile. Lock held.
    bool flush(Clock::time_point deadline = Clock::now() + kPatience) {
        while (wl_display_flush(display_) < 0) {
            if (errno != EAGAIN) return false;
            if (!wait(POLLOUT, deadline)) return false;
        }
        return true;
    }

    // One wait on the connection for `events` (and for input, which is read and dispatched).
    bool wait(short events, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        while (wl_display_prepare_read(display_) != 0)
            if (wl_display_dispatch_pending(display_) < 0) return false;
        pollfd fd{wl_display_get_fd(display_), short(events | POLLIN), 0};
        const int ready = poll(&fd, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready > 0 && (fd.revents & POLLIN)) {
            if (wl_display_read_events(display_) < 0) return false;
        } else {
            wl_display_cancel_read(display_);
        }
        if (ready > 0 && (fd.revents & (POLLERR | POLLHUP)) && !(fd.revents & POLLIN)) return false;
        return wl_display_dispatch_pending(display_) >= 0;
    }

    // A barrier: answers once the compositor has handled everything sent before, or false when
    // the connection failed or the compositor did not answer in time. Lock held.
    bool sync() {
        const auto deadline = Clock::now() + kPatience;
        bool done = false;
        static constexpr wl_callback_listener kListener{
            [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback* callback = wl_display_sync(display_);
        wl_callback_add_listener(callback, &kListener, &done);
        bool ok = flush(deadline);
        while (ok && !done) ok = wait(0, deadline);
        wl_callback_destroy(callback);
        return done && wl_display_get_error(display_) == 0;
    }

    // Sends the standard keys and spares_ as the virtual keyboard's keymap. Lock held.
    bool upload() {
        const std::string text = keymap_text(spares_);
        const int fd = memfd_create("vellumtide-keymap", MFD_CLOEXEC);
        if (fd < 0) return false;
        std::size_t written = 0;
        // With its terminating NUL: the compositor reads it as a C string.
        while (written < text.size() + 1) {
            const ssize_t n = ::write(fd, text.c_str() + written, text.size() + 1 - written);
            if (n <= 0) {
                ::close(fd);
                return false;
            }
            written += std::size_t(n);
        }
        // libwayland sends a duplicate of the descriptor.
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       std::uint32_t(text.size() + 1));
        ::close(fd);
        return true;
    }

    static xkb_keysym_t keysym_of(const InputRecord& record) {
        if (const auto* c = std::get_if<CharDown>(&record)) return keysym_of_char(c->code_point);
        if (const auto* k = std::get_if<KeyDown>(&record)) return keysym_of_key(k->code);
        return XKB_KEY_NoSymbol;
    }

    bool on_keymap(xkb_keysym_t sym) const {
        return standard_code(sym) != 0 ||
               std::any_of(spares_.begin(), spares_.end(),
                           [&](const auto& spare) { return spare.second == sym; });
    }

    // Makes sure the keymap holds the characters of the records from `from` on, as many as the
    // spare keys take: a new keymap keeps the spares of keys held down now and gives the rest to
    // the request's characters in order. Lock held.
    void plan_keymap(std::span<const InputRecord> records, std::size_t from) {
        std::vector<xkb_keysym_t> wanted;
        for (std::size_t i = from; i < records.size(); ++i) {
            const xkb_keysym_t sym = keysym_of(records[i]);
            if (!nameable(sym) || standard_code(sym) != 0) continue;
            if (std::find(wanted.begin(), wanted.end(), sym) == wanted.end()) wanted.push_back(sym);
        }
        if (std::all_of(wanted.begin(), wanted.end(),
                        [&](xkb_keysym_t sym) { return on_keymap(sym); }))
            return;
        std::map<std::uint32_t, xkb_keysym_t> next;
        for (const auto& [sym, code] : held_)
            if (code >= kFirstSpare) next[code] = sym;
        std::uint32_t code = kFirstSpare;
        for (const xkb_keysym_t sym : wanted) {
            while (code <= kLastSpare && next.contains(code)) ++code;
            if (code > kLastSpare) break;
            if (std::none_of(next.begin(), next.end(),
                             [&](const auto& spare) { return spare.second == sym; }))
                next[code] = sym;
        }
        spares_ = std::move(next);
        upload();
    }

    // The key carrying `sym`, uploading a new keymap when this part of the request no longer
    // fits on the current one. 0 when there is none. Lock held.
    std::uint32_t key_of(xkb_keysym_t sym, std::span<const InputRecord> records) {
        if (sym == XKB_KEY_NoSymbol) return 0;
        if (const std::uint32_t code = standard_code(sym)) return code;
        const auto find = [&] {
            const auto at = std::find_if(spares_.begin(), spares_.end(),
                                         [&](const auto& spare) { return spare.second == sym; });
            return at == spares_.end() ? 0u : at->first;
        };
        if (const std::uint32_t code = find()) return code;
        if (!nameable(sym)) return 0;
        plan_keymap(records, at_);
        return find();
    }

    void key_event(std::uint32_t key, bool pressed) {
        zwp_virtual_keyboard_v1_key(
            keyboard_, now_ms(), key,
            pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }

    void send_modifiers() {
        std::uint32_t mods = 0;
        for (const auto& [sym, key] : held_)
            for (const auto& m : kModifiers)
                if (m.sym == sym) mods |= m.mask;
        if (mods == mods_) return;
        mods_ = mods;
        zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    }

    void press(xkb_keysym_t sym, std::span<const InputRecord> records) {
        const std::uint32_t key = key_of(sym, records);
        if (key == 0) return;
        key_event(key, true);
        held_.emplace_back(sym, key);
        send_modifiers();
    }

    // Answers whether the key was down.
    bool release(xkb_keysym_t sym) {
        const auto it = std::find_if(held_.rbegin(), held_.rend(),
                                     [&](const auto& h) { return h.first == sym; });
        if (it == held_.rend()) return false;
        key_event(it->second, false);
        held_.erase(std::next(it).base());
        send_modifiers();
        return true;
    }

    void release_all() {
        while (!held_.empty()) release(held_.back().first);
    }

    void play(const PointerMove& move, std::span<const InputRecord>) {
        // The compositor maps the extent onto its whole output layout.
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), move.x, move.y, 65535, 65535);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    void play(const ButtonDown& down, std::span<const InputRecord>) {
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), button_code(down.button),
                                       WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    void play(const ButtonUp& up, std::span<const InputRecord>) {
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), button_code(up.button),
                                       WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    // Whole notches only: the part of a notch left over waits for the next turn of that axis.
    void play(const Wheel& wheel, std::span<const InputRecord>) {
        const bool vertical = wheel.axis == WheelAxis::Vertical;
        auto& carry = carry_[vertical ? 0 : 1];
        carry += wheel.data;
        std::int64_t clicks = carry / kNotch;
        carry -= clicks * kNotch;
        clicks = std::clamp(clicks, -kMaxClicks, kMaxClicks);
        if (clicks == 0) return;
        // Wayland's vertical axis grows downwards; a positive turn is away from the user (up).
        const std::int32_t steps = std::int32_t(vertical ? -clicks : clicks);
        const auto axis =
            vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
        zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
        // 15 units per notch, as a mouse wheel reports through libinput.
        zwlr_virtual_pointer_v1_axis_discrete(pointer_, now_ms(), axis,
                                              wl_fixed_from_int(15 * steps), steps);
        zwlr_virtual_pointer_v1_frame(pointer_);
    }

    void play(const KeyDown& down, std::span<const InputRecord> records) {
        press(keysym_of_key(down.code), records);
    }

    void play(const KeyUp& up, std::span<const InputRecord>) { release(keysym_of_key(up.code)); }

    void play(const CharDown& down, std::span<const InputRecord> records) {
        press(keysym_of_char(down.code_point), records);
    }

    // A character counts as typed once its key is down and up again.
    void play(const CharUp& up, std::span<const InputRecord>) {
        if (release(keysym_of_char(up.code_point))) ++typed_;
    }

    std::mutex lock_;  // guards every member below and every use of the connection
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    // The characters on spare keys in the keymap the compositor has: Linux key code -> keysym.
    std::map<std::uint32_t, xkb_keysym_t> spares_;
    // Keys down now, in the order pressed: keysym and key number.
    std::vector<std::pair<xkb_keysym_t, std::uint32_t>> held_;
    std::uint32_t mods_ = 0;  // the modifier state last sent
    // Wheel turns not yet sent, in 120ths of a notch: vertical, horizontal.
    std::array<std::int64_t, 2> carry_{};
    // This request: the record being played, characters typed and in all, the connection lost.
    std::size_t at_ = 0;
    std::size_t typed_ = 0;
    std::size_t characters_ = 0;
    bool lost_ = false;
};

Injector& injector() {
    static Injector instance;
    return instance;
}

}  // namespace

bool wlr_input_available() {
    return injector().available();
}

core::Result<void> wlr_send_input(std::span<const InputRecord> records) {
    return injector().send(records);
}

}  // namespace vt::platform::wayland
