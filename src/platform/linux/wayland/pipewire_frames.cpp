// PipeWire video capture on a thread loop of its own. Threads: the loop's thread runs every
// stream callback; `lock` guards the kept pictures and the counts between it and the readers.
// Setting up and tearing down happen under the loop's own lock.

#include "platform/linux/wayland/pipewire_frames.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vt::platform::wayland {
namespace {

constexpr std::uint32_t kBytesPerPixel = 4;
// Larger than any monitor; a picture beyond it is not taken.
constexpr std::uint32_t kMaxSide = 16384;

std::once_flag g_pipewire_ready;

}  // namespace

struct PipewireFrames::Impl {
    struct Stream {
        Impl* owner = nullptr;
        pw_stream* stream = nullptr;
        spa_hook listener{};
        // Loop thread only.
        spa_video_info_raw format{};
        bool negotiated = false;
        // Guarded by owner->lock.
        std::vector<std::uint8_t> pixels;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint64_t count = 0;
    };

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook core_listener{};
    std::vector<std::unique_ptr<Stream>> streams;

    mutable std::mutex lock;  // guards every stream's pixels, size and count
    std::condition_variable arrived;
    std::atomic<bool> broken{false};

    ~Impl() {
        if (loop) {
            pw_thread_loop_lock(loop);
            for (auto& s : streams)
                if (s->stream) pw_stream_destroy(s->stream);
            if (core) pw_core_disconnect(core);
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
        }
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    void mark_broken() {
        {
            std::lock_guard guard(lock);
            broken = true;
        }
        arrived.notify_all();
    }

    // ---- stream callbacks (loop thread) ------------------------------------------------------

    static void on_state(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* s = static_cast<Stream*>(data);
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
            s->owner->mark_broken();
    }

    static void on_param(void* data, std::uint32_t id, const spa_pod* param) {
        auto* s = static_cast<Stream*>(data);
        if (id != SPA_PARAM_Format || !param) return;
        std::uint32_t media_type = 0, media_subtype = 0;
        if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
            media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw format{};
        if (spa_format_video_raw_parse(param, &format) < 0) return;
        s->format = format;
        s->negotiated = true;

        // Shared memory the loop maps for us, and the header that marks a damaged buffer.
        std::uint8_t room[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(room, sizeof(room));
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(s->stream, params, 2);
    }

    static void on_process(void* data) {
        auto* s = static_cast<Stream*>(data);
        // Only the newest buffer counts; older ones queued meanwhile go straight back.
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
            if (newest) pw_stream_queue_buffer(s->stream, newest);
            newest = b;
        }
        if (!newest) return;
        s->owner->keep(*s, *newest->buffer);
        pw_stream_queue_buffer(s->stream, newest);
    }

    // Copies a whole, undamaged picture out of `buffer`. Loop thread.
    void keep(Stream& s, const spa_buffer& buffer) {
        if (!s.negotiated || buffer.n_datas < 1) return;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return;
        const spa_data& d = buffer.datas[0];
        if (!d.data || !d.chunk || d.chunk->size == 0 ||
            (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return;
        const std::uint32_t width = s.format.size.width;
        const std::uint32_t height = s.format.size.height;
        if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return;
        const std::size_t row = std::size_t{width} * kBytesPerPixel;
        const std::size_t stride = d.chunk->stride > 0 ? std::size_t(d.chunk->stride) : row;
        const std::size_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
        if (stride < row || offset + stride * (height - 1) + row > d.maxsize) return;
        const auto* from = static_cast<const std::uint8_t*>(d.data) + offset;
        {
            std::lock_guard guard(lock);
            s.pixels.resize(row * height);
            for (std::uint32_t y = 0; y < height; ++y)
                std::memcpy(s.pixels.data() + row * y, from + stride * y, row);
            s.width = width;
            s.height = height;
            ++s.count;
        }
        arrived.notify_all();
    }

    static void on_core_error(void* data, std::uint32_t id, int, int, const char*) {
        // Only the connection's own object failing ends everything; a stream reports its own.
        if (id == PW_ID_CORE) static_cast<Impl*>(data)->mark_broken();
    }

    static constexpr pw_stream_events kStreamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = on_state;
        e.param_changed = on_param;
        e.process = on_process;
        return e;
    }();
    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = on_core_error;
        return e;
    }();

    // ---- setting up (loop locked) ------------------------------------------------------------

    bool follow(std::uint32_t node) {
        auto s = std::make_unique<Stream>();
        s->owner = this;
        const spa_dict_item items[] = {{PW_KEY_MEDIA_TYPE, "Video"},
                                       {PW_KEY_MEDIA_CATEGORY, "Capture"},
                                       {PW_KEY_MEDIA_ROLE, "Screen"}};
        const spa_dict properties = SPA_DICT_INIT_ARRAY(items);
        s->stream = pw_stream_new(core, "vellumtide-screen", pw_properties_new_dict(&properties));
        if (!s->stream) return false;
        pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s.get());

        std::uint8_t room[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(room, sizeof(room));
        spa_rectangle size_default{1920, 1080}, size_min{1, 1}, size_max{kMaxSide, kMaxSide};
        spa_fraction rate_default{30, 1}, rate_min{0, 1}, rate_max{1000, 1};
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size,
            SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
        const spa_pod* params[1] = {format};
        const int connected = pw_stream_connect(
            s->stream, PW_DIRECTION_INPUT, node,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        streams.push_back(std::move(s));
        return connected >= 0;
    }
};

PipewireFrames::PipewireFrames(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipewireFrames::~PipewireFrames() = default;

core::Result<std::unique_ptr<PipewireFrames>> PipewireFrames::open(
    int fd, const std::vector<std::uint32_t>& nodes) {
    constexpr const char* kNoPipewire =
        "The desktop’s picture streams couldn’t be opened (PipeWire isn’t reachable).";
    std::call_once(g_pipewire_ready, [] { pw_init(nullptr, nullptr); });
    auto impl = std::make_unique<Impl>();
    impl->loop = pw_thread_loop_new("vt-screen", nullptr);
    if (!impl->loop) return core::fail(kNoPipewire);
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    if (!impl->context || pw_thread_loop_start(impl->loop) < 0) return core::fail(kNoPipewire);

    pw_thread_loop_lock(impl->loop);
    if (fd >= 0) {
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        impl->core = own >= 0 ? pw_context_connect_fd(impl->context, own, nullptr, 0) : nullptr;
    } else {
        impl->core = pw_context_connect(impl->context, nullptr, 0);
    }
    bool good = impl->core != nullptr;
    if (good) {
        pw_core_add_listener(impl->core, &impl->core_listener, &Impl::kCoreEvents, impl.get());
        for (const std::uint32_t node : nodes) good = good && impl->follow(node);
    }
    pw_thread_loop_unlock(impl->loop);
    if (!good) return core::fail(kNoPipewire);
    return std::unique_ptr<PipewireFrames>(new PipewireFrames(std::move(impl)));
}

bool PipewireFrames::wait_for_pictures(std::chrono::milliseconds patience) {
    std::unique_lock guard(impl_->lock);
    return impl_->arrived.wait_for(guard, patience, [&] {
        return impl_->broken || std::all_of(impl_->streams.begin(), impl_->streams.end(),
                                            [](const auto& s) { return s->count > 0; });
    }) && !impl_->broken;
}

std::vector<std::uint64_t> PipewireFrames::counts() const {
    std::lock_guard guard(impl_->lock);
    std::vector<std::uint64_t> out;
    for (const auto& s : impl_->streams) out.push_back(s->count);
    return out;
}

std::vector<std::uint64_t> PipewireFrames::read(
    const std::function<void(std::size_t, const ScreenPixels&)>& use) const {
    std::lock_guard guard(impl_->lock);
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < impl_->streams.size(); ++i) {
        const auto& s = *impl_->streams[i];
        use(i, ScreenPixels{s.pixels, s.width, s.height, std::size_t{s.width} * kBytesPerPixel});
        out.push_back(s.count);
    }
    return out;
}

bool PipewireFrames::broken() const {
    return impl_->broken;
}

}  // namespace vt::platform::wayland
