// The desktop through the X server: the root window spans every monitor, so one image of it is
// the whole desktop. The connection is XCB's, of our own, independent of the toolkit: XCB
// answers protocol errors and a lost server as values on the request that met them, where Xlib
// would route them to its one process-wide error handler (the toolkit's) or end the process.
//
// Pixels come through the MIT-SHM extension into shared segments kept between calls (one per
// picture in use at once, so overlapping calls never share a buffer); without it (a display
// across the network) through a plain GetImage. The server takes the software pointer out of
// the image it answers, so the pointer is never in a picture.
//
// The DAMAGE extension tells when nothing has been drawn since a picture: before each capture
// the damage recorded so far is cleared, so any drawing the server does after that clear (and
// so possibly after the picture) reports a DamageNotify. The connection's events come in the
// same stream as its replies, in order; after the reply to a round trip, every notification the
// server sent before answering it is in XCB's queue, so "none queued" then means "nothing drawn
// since the clear". XCB has no binding for DAMAGE here, so its four messages are written below
// by their protocol layout.
//
// On a Wayland desktop the X server (Xwayland, if any) sees only X clients: there the pictures
// come from the desktop's remote-desktop session instead (wayland/remote_desktop.h).
//
// Threads: one mutex guards the connection and everything else in Impl; captures are taken one
// at a time under it, and the pictures are read outside it.

#include "platform/screen_capture.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/uio.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/wayland/remote_desktop.h"
#include "platform/session.h"

namespace vt::platform {

namespace {

constexpr const char* kNotRead = "The screen couldn’t be read.";

// Xlib's descriptions of the core protocol's errors, by code.
constexpr std::array<const char*, 18> kCoreErrors = {
    nullptr,
    "BadRequest (invalid request code or no such operation)",
    "BadValue (integer parameter out of range for operation)",
    "BadWindow (invalid Window parameter)",
    "BadPixmap (invalid Pixmap parameter)",
    "BadAtom (invalid Atom parameter)",
    "BadCursor (invalid Cursor parameter)",
    "BadFont (invalid Font parameter)",
    "BadMatch (invalid parameter attributes)",
    "BadDrawable (invalid Pixmap or Window parameter)",
    "BadAccess (attempt to access private resource denied)",
    "BadAlloc (insufficient resources for operation)",
    "BadColor (invalid Colormap parameter)",
    "BadGC (invalid GC parameter)",
    "BadIDChoice (invalid resource ID chosen for this connection)",
    "BadName (named color or font does not exist)",
    "BadLength (poly request too large or internal Xlib length error)",
    "BadImplementation (server does not implement operation)",
};

// "<description> (0x0000000N)", or the code alone where it has no description.
std::string x_error_text(std::uint8_t code) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%08X", static_cast<unsigned>(code));
    if (code < kCoreErrors.size() && kCoreErrors[code])
        return std::string(kCoreErrors[code]) + " (" + hex.data() + ")";
    return hex.data();
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XReply = std::unique_ptr<T, Free>;

// ---- DAMAGE, by its protocol layout ------------------------------------------------------------

xcb_extension_t damage_extension = {"DAMAGE", 0};

constexpr std::uint8_t kDamageQueryVersion = 0;
constexpr std::uint8_t kDamageCreate = 1;
constexpr std::uint8_t kDamageSubtract = 3;
// The level that reports once each time the damaged region goes from empty to non-empty.
constexpr std::uint8_t kReportNonEmpty = 3;

struct DamageQueryVersion {
    std::uint8_t major_opcode;
    std::uint8_t minor_opcode;
    std::uint16_t length;
    std::uint32_t client_major;
    std::uint32_t client_minor;
};
struct DamageCreate {
    std::uint8_t major_opcode;
    std::uint8_t minor_opcode;
    std::uint16_t length;
    std::uint32_t damage;
    std::uint32_t drawable;
    std::uint8_t level;
    std::uint8_t pad[3];
};
struct DamageSubtract {
    std::uint8_t major_opcode;
    std::uint8_t minor_opcode;
    std::uint16_t length;
    std::uint32_t damage;
    std::uint32_t repair;  // None: all of it
    std::uint32_t parts;   // None: discarded
};
static_assert(sizeof(DamageQueryVersion) == 12 && sizeof(DamageCreate) == 16 &&
              sizeof(DamageSubtract) == 16);

enum class Reply { Answered, None };
enum class Errors { ToCaller, ToEventQueue };

template <class Request>
unsigned send_damage(xcb_connection_t* c, std::uint8_t opcode, Request& request, Reply reply,
                     Errors errors) {
    const xcb_protocol_request_t info = {2, &damage_extension, opcode,
                                         static_cast<std::uint8_t>(reply == Reply::None)};
    std::array<iovec, 4> parts{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(Request);
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    return xcb_send_request(c, errors == Errors::ToCaller ? XCB_REQUEST_CHECKED : 0,
                            parts.data() + 2, &info);
}

}  // namespace

// ---- pictures ----------------------------------------------------------------------------------

// A buffer a picture lives in: a shared segment attached to the server, or a GetImage reply.
struct ScreenPicture::Slot {
    // Shared segment (shm_addr null when this slot holds a reply).
    void* shm_addr = nullptr;
    std::size_t shm_size = 0;
    xcb_shm_seg_t segment = 0;
    // The connection the segment is attached to; a later one no longer knows it.
    std::uint64_t generation = 0;
    // A GetImage reply.
    XReply<xcb_get_image_reply_t> reply;
    // A Wayland desktop's picture, copied out of its streams.
    std::vector<std::uint8_t> copy;
    bool in_use = false;
};

struct ScreenCapture::Impl {
    std::mutex lock;  // guards every member below; held for whole captures, not for reading
    xcb_connection_t* conn = nullptr;
    std::uint64_t generation = 0;  // counts connections made
    xcb_window_t root = 0;
    bool shm = false;
    std::vector<std::unique_ptr<ScreenPicture::Slot>> slots;

    // Change tracking, when the server offers DAMAGE.
    bool damage = false;
    std::uint8_t damage_notify = 0;  // the event code of DamageNotify
    std::uint32_t damage_id = 0;
    std::uint64_t next_picture = 1;
    // The picture taken right after the last clear, its size, and whether anything was drawn
    // since that clear (or may have been).
    std::uint64_t armed_picture = 0;
    std::uint32_t armed_width = 0;
    std::uint32_t armed_height = 0;
    bool drawn_since_arm = true;
    // The desktop's size at the last capture (0 before any, and after a lost connection).
    std::uint32_t last_width = 0;
    std::uint32_t last_height = 0;

    ~Impl() {
        disconnect();
        for (auto& slot : slots) release_memory(*slot);
    }

    static void release_memory(ScreenPicture::Slot& slot) {
        if (slot.shm_addr) shmdt(slot.shm_addr);
        slot.shm_addr = nullptr;
        slot.reply.reset();
        slot.copy = {};
    }

    void disconnect() {
        if (conn) xcb_disconnect(conn);
        conn = nullptr;
        damage = false;
        armed_picture = 0;
        last_width = last_height = 0;
        // Segments attached to the old connection are gone from the server: drop the free ones
        // now, the ones in use when they come back.
        std::erase_if(slots, [](const auto& slot) {
            if (slot->in_use) return false;
            release_memory(*slot);
            return true;
        });
    }

    // A connection whose root image is 32-bit blue-green-red in memory order, or a failure.
    core::Result<void> connect() {
        if (conn && !xcb_connection_has_error(conn)) return {};
        disconnect();
        int screen_number = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return core::fail(kNotRead);
        }
        // Child processes the program starts must not hold the display connection.
        fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);
        conn = c;
        ++generation;
        const xcb_setup_t* setup = xcb_get_setup(c);
        auto screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem || !layout_is_bgrx(setup, *screens.data)) {
            disconnect();
            return core::fail(kNotRead);
        }
        root = screens.data->root;
        shm = offers_shm();
        start_damage();
        return {};
    }

    static bool layout_is_bgrx(const xcb_setup_t* setup, const xcb_screen_t& screen) {
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
        bool bits32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == screen.root_depth) bits32 = f.data->bits_per_pixel == 32;
        if (!bits32) return false;
        for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == screen.root_visual)
                    return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                           v.data->blue_mask == 0xff;
        return false;
    }

    bool offers_shm() {
        XReply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr));
        return version != nullptr;
    }

    void start_damage() {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &damage_extension);
        if (!ext || !ext->present) return;
        DamageQueryVersion query{0, kDamageQueryVersion, 3, 1, 1};
        const unsigned seq =
            send_damage(conn, kDamageQueryVersion, query, Reply::Answered, Errors::ToCaller);
        xcb_generic_error_t* error = nullptr;
        XReply<void> version(xcb_wait_for_reply(conn, seq, &error));
        if (error || !version) {
            std::free(error);
            return;
        }
        damage_id = xcb_generate_id(conn);
        DamageCreate create{0, kDamageCreate, 4, damage_id, root, kReportNonEmpty, {}};
        const xcb_void_cookie_t made{
            send_damage(conn, kDamageCreate, create, Reply::None, Errors::ToCaller)};
        // Checked: a refusal here leaves change tracking off rather than half on.
        if (XReply<xcb_generic_error_t> refused{xcb_request_check(conn, made)}) return;
        damage_notify = ext->first_event;
        damage = true;
        drawn_since_arm = true;
    }

    // Reads every queued event; a DamageNotify or an error marks the armed picture as drawn on
    // (an error here can only come from DAMAGE requests, after which tracking is not trusted).
    void drain_events() {
        while (XReply<xcb_generic_event_t> event{xcb_poll_for_event(conn)}) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == 0) damage = false;
            if (type == damage_notify || type == 0) drawn_since_arm = true;
        }
    }

    // Clears the damage recorded so far, just before picture `picture` is taken. Notifications
    // still in flight from before the clear will count as drawing after it: a wasted capture
    // later at worst, never a missed change.
    void arm(std::uint64_t picture, std::uint32_t width, std::uint32_t height) {
        if (!damage) return;
        drain_events();
        DamageSubtract subtract{0, kDamageSubtract, 4, damage_id, 0, 0};
        send_damage(conn, kDamageSubtract, subtract, Reply::None, Errors::ToEventQueue);
        armed_picture = picture;
        armed_width = width;
        armed_height = height;
        drawn_since_arm = false;
    }

    ScreenPicture::Slot* free_slot(std::size_t size) {
        for (auto& slot : slots)
            if (!slot->in_use && slot->shm_addr && slot->shm_size >= size &&
                slot->generation == generation)
                return slot.get();
        // Free segments too small for the desktop now (it grew) are not kept.
        std::erase_if(slots, [this, size](const auto& slot) {
            if (slot->in_use || !slot->shm_addr || slot->shm_size >= size) return false;
            xcb_shm_detach(conn, slot->segment);
            release_memory(*slot);
            return true;
        });
        auto slot = std::make_unique<ScreenPicture::Slot>();
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* addr = shmat(id, nullptr, SHM_RDONLY);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        slot->shm_addr = addr;
        slot->shm_size = size;
        slot->segment = xcb_generate_id(conn);
        slot->generation = generation;
        XReply<xcb_generic_error_t> refused{xcb_request_check(
            conn, xcb_shm_attach_checked(conn, slot->segment, static_cast<std::uint32_t>(id),
                                         0 /* the server writes into it */))};
        // Marked for removal once the server holds it, so it goes when the last of us detaches,
        // however the process ends.
        shmctl(id, IPC_RMID, nullptr);
        if (refused) {
            release_memory(*slot);
            return nullptr;
        }
        slots.push_back(std::move(slot));
        return slots.back().get();
    }

    struct Taken {
        ScreenPicture::Slot* slot;
        ScreenPixels pixels;
        std::uint64_t id;
    };

    core::Result<Taken> take() {
        if (auto connected = connect(); !connected) return std::unexpected(connected.error());
        const xcb_get_geometry_cookie_t asked = xcb_get_geometry(conn, root);
        xcb_generic_error_t* error = nullptr;
        // While the desktop keeps the size of the last picture, the image is asked for in the
        // same round trip as the size, and kept when the size says it was the right one.
        ScreenPicture::Slot* slot =
            shm && last_width != 0 ? free_slot(std::size_t{last_width} * 4 * last_height) : nullptr;
        if (!slot) {
            XReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, asked, &error));
            if (!geometry) return lost(error);
            return take_at(geometry->width, geometry->height);
        }
        const std::uint32_t width = last_width;
        const std::uint32_t height = last_height;
        const std::uint64_t id = next_picture++;
        arm(id, width, height);
        const xcb_shm_get_image_cookie_t image_asked = xcb_shm_get_image(
            conn, root, 0, 0, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, slot->segment, 0);
        XReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(conn, asked, &error));
        if (!geometry || geometry->width != width || geometry->height != height) {
            // Of no use: the desktop changed size (or the connection failed).
            xcb_discard_reply(conn, image_asked.sequence);
            if (!geometry) return lost(error);
            return take_at(geometry->width, geometry->height);
        }
        XReply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(conn, image_asked, &error));
        if (!image) return lost(error);
        return shm_taken(*image, slot, width, height, id);
    }

    // The picture a shared-segment image reply has put in `slot`.
    core::Result<Taken> shm_taken(const xcb_shm_get_image_reply_t& image, ScreenPicture::Slot* slot,
                                  std::uint32_t width, std::uint32_t height, std::uint64_t id) {
        const std::size_t stride = std::size_t{width} * 4;
        if (image.size < stride * height) return core::fail(kNotRead);
        slot->in_use = true;
        const auto* bytes = static_cast<const std::uint8_t*>(slot->shm_addr);
        return Taken{slot, {{bytes, stride * height}, width, height, stride}, id};
    }

    core::Result<Taken> take_at(std::uint32_t width, std::uint32_t height) {
        if (width == 0 || height == 0) return core::fail(kNotRead);
        last_width = width;
        last_height = height;
        const std::size_t stride = std::size_t{width} * 4;
        const std::size_t size = stride * height;
        const std::uint64_t id = next_picture++;
        arm(id, width, height);
        xcb_generic_error_t* error = nullptr;

        if (shm) {
            ScreenPicture::Slot* slot = free_slot(size);
            if (!slot) {
                shm = false;  // the server cannot reach our segments (another machine)
            } else {
                XReply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
                    conn,
                    xcb_shm_get_image(conn, root, 0, 0, width, height, ~0u,
                                      XCB_IMAGE_FORMAT_Z_PIXMAP, slot->segment, 0),
                    &error));
                if (!image) return lost(error);
                return shm_taken(*image, slot, width, height, id);
            }
        }
        XReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, width, height, ~0u),
            &error));
        if (!image) return lost(error);
        if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < size)
            return core::fail(kNotRead);
        auto slot = std::make_unique<ScreenPicture::Slot>();
        const std::uint8_t* bytes = xcb_get_image_data(image.get());
        slot->reply = std::move(image);
        slot->in_use = true;
        slots.push_back(std::move(slot));
        return Taken{slots.back().get(), {{bytes, size}, width, height, stride}, id};
    }

    // A request that met an error (its text) or no answer at all (a lost connection, dropped
    // so the next call connects again).
    std::unexpected<core::Failure> lost(xcb_generic_error_t* error) {
        if (error) {
            std::string text = x_error_text(error->error_code);
            std::free(error);
            return core::fail(std::move(text));
        }
        disconnect();
        return core::fail(kNotRead);
    }
};

ScreenPicture::ScreenPicture(ScreenCapture* owner, Slot* slot, ScreenPixels pixels,
                             std::uint64_t id)
    : owner_(owner), slot_(slot), pixels_(pixels), id_(id) {}

ScreenPicture::ScreenPicture(ScreenPicture&& other) noexcept
    : owner_(other.owner_), slot_(other.slot_), pixels_(other.pixels_), id_(other.id_) {
    other.slot_ = nullptr;
}

ScreenPicture::~ScreenPicture() {
    if (slot_) owner_->give_back(slot_);
}

ScreenCapture::ScreenCapture() : impl_(std::make_unique<Impl>()) {}
ScreenCapture::~ScreenCapture() = default;

ScreenCapture& ScreenCapture::shared() {
    // Never destroyed: pictures may still be read on worker threads while the process exits.
    static ScreenCapture* capture = new ScreenCapture();
    return *capture;
}

core::Result<ScreenPicture> ScreenCapture::capture() {
    if (desktop_session() == DesktopSession::Wayland) {
        auto taken = wayland::capture_desktop();
        if (!taken) return std::unexpected(taken.error());
        std::lock_guard guard(impl_->lock);
        auto slot = std::make_unique<ScreenPicture::Slot>();
        slot->copy = std::move(taken->bytes);
        slot->in_use = true;
        const ScreenPixels pixels{slot->copy, taken->width, taken->height,
                                  std::size_t{taken->width} * 4};
        impl_->slots.push_back(std::move(slot));
        return ScreenPicture(this, impl_->slots.back().get(), pixels, taken->id);
    }
    std::lock_guard guard(impl_->lock);
    auto taken = impl_->take();
    if (!taken) return std::unexpected(taken.error());
    return ScreenPicture(this, taken->slot, taken->pixels, taken->id);
}

bool ScreenCapture::unchanged_since(std::uint64_t id) {
    if (desktop_session() == DesktopSession::Wayland) return wayland::desktop_unchanged_since(id);
    std::lock_guard guard(impl_->lock);
    Impl& s = *impl_;
    if (!s.conn || xcb_connection_has_error(s.conn) || !s.damage || s.armed_picture != id)
        return false;
    // Notifications already read off the socket answer a changing desktop without waiting for
    // the display server.
    s.drain_events();
    if (!s.damage || s.drawn_since_arm) return false;
    // The round trip that brings in every notification sent before it, and the size now.
    XReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(s.conn, xcb_get_geometry(s.conn, s.root), nullptr));
    if (!geometry) return false;
    s.drain_events();
    return s.damage && !s.drawn_since_arm && geometry->width == s.armed_width &&
           geometry->height == s.armed_height;
}

void ScreenCapture::give_back(ScreenPicture::Slot* slot) noexcept {
    std::lock_guard guard(impl_->lock);
    Impl& s = *impl_;
    slot->in_use = false;
    // Segments stay for the next capture; replies are one-off, and segments of a connection
    // since closed are unknown to the server.
    if (slot->shm_addr && s.conn && slot->generation == s.generation) return;
    std::erase_if(s.slots, [slot](const auto& owned) {
        if (owned.get() != slot) return false;
        Impl::release_memory(*owned);
        return true;
    });
}

}  // namespace vt::platform
