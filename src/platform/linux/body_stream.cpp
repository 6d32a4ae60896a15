#include "platform/linux/body_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <variant>

namespace vt::platform::linux_impl {
namespace {

// Where the reader is in the body. Touched by one read or close at a time (GInputStream lets
// only one operation be pending), on whichever thread runs it.
struct Cursor {
    core::WebResponse response;
    std::size_t piece = 0;   // the piece being read
    std::uint64_t done = 0;  // bytes of it already read
};

// Reads up to `count` bytes of the body into `buffer`; 0 at the end.
gssize read_pieces(Cursor& c, std::uint8_t* buffer, gsize count, GError** error) {
    gsize filled = 0;
    auto& pieces = c.response.body;
    while (filled < count && c.piece < pieces.size()) {
        const core::BodyPiece& piece = pieces[c.piece];
        std::uint64_t length = 0;
        if (const auto* bytes = std::get_if<core::BodyBytes>(&piece)) {
            length = bytes->size();
            const gsize n = gsize(std::min<std::uint64_t>(count - filled, length - c.done));
            std::memcpy(buffer + filled, bytes->data() + c.done, n);
            filled += n;
            c.done += n;
        } else {
            const auto& slice = std::get<core::FileSlice>(piece);
            length = slice.length;
            const gsize want = gsize(std::min<std::uint64_t>(count - filled, length - c.done));
            core::Result<std::size_t> got = core::fail("The file is not open.");
            if (c.response.file)
                got = c.response.file->read_at(slice.offset + c.done,
                                               std::span(buffer + filled, want));
            if (got && *got < want) got = core::fail("The file became shorter while it was read.");
            if (!got) {
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().text.c_str());
                return -1;
            }
            filled += *got;
            c.done += *got;
        }
        if (c.done == length) {
            ++c.piece;
            c.done = 0;
        }
    }
    return gssize(filled);
}

}  // namespace
}  // namespace vt::platform::linux_impl

extern "C" {

struct VtBodyStream {
    GInputStream parent;
    vt::platform::linux_impl::Cursor* cursor;
};

struct VtBodyStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VtBodyStream, vt_body_stream, G_TYPE_INPUT_STREAM)

static gssize vt_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                                  GError** error) {
    auto* self = reinterpret_cast<VtBodyStream*>(stream);
    if (!self->cursor) return 0;
    return vt::platform::linux_impl::read_pieces(*self->cursor, static_cast<std::uint8_t*>(buffer),
                                                 count, error);
}

// Closing lets the file go at once, before the last reference to the stream does.
static gboolean vt_body_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<VtBodyStream*>(stream);
    delete std::exchange(self->cursor, nullptr);
    return TRUE;
}

static void vt_body_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<VtBodyStream*>(object);
    delete std::exchange(self->cursor, nullptr);
    G_OBJECT_CLASS(vt_body_stream_parent_class)->finalize(object);
}

static void vt_body_stream_class_init(VtBodyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vt_body_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = vt_body_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = vt_body_stream_close;
}

static void vt_body_stream_init(VtBodyStream* self) {
    self->cursor = nullptr;
}

}  // extern "C"

namespace vt::platform::linux_impl {

GInputStream* body_stream_new(core::WebResponse response) {
    auto* stream = static_cast<VtBodyStream*>(g_object_new(vt_body_stream_get_type(), nullptr));
    stream->cursor = new Cursor{std::move(response)};
    return G_INPUT_STREAM(stream);
}

}  // namespace vt::platform::linux_impl
