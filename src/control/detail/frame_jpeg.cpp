#include "control/detail/frame_jpeg.h"

#include <turbojpeg.h>

#include <memory>

namespace vt::control::detail {
namespace {

struct DestroyHandle {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct FreeBuffer {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// What each thread keeps between pictures: the compressor (making one allocates the encoder's
// tables) and the output buffer, sized for the largest picture so far, so a frame costs no
// allocation and no fresh pages.
struct Encoder {
    std::unique_ptr<void, DestroyHandle> handle{tjInitCompress()};
    std::unique_ptr<unsigned char, FreeBuffer> buffer;
    unsigned long capacity = 0;
};

Encoder& encoder() {
    thread_local Encoder kept;
    return kept;
}

}  // namespace

core::Result<void> with_jpeg(std::span<const std::uint8_t> rgb, Size size, int quality,
                             const std::function<void(std::span<const std::uint8_t>)>& use) {
    Encoder& e = encoder();
    tjhandle handle = e.handle.get();
    if (!handle) return core::fail(tjGetErrorStr2(nullptr));
    if (rgb.size() < std::size_t{size.width} * size.height * 3)
        return core::fail("The picture is smaller than its size says.");
    const int subsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
    // The worst case of this size and subsampling, so the encoder never has to grow it.
    const unsigned long needed =
        tjBufSize(static_cast<int>(size.width), static_cast<int>(size.height), subsampling);
    if (needed != static_cast<unsigned long>(-1) && needed > e.capacity) {
        e.buffer.reset(tjAlloc(static_cast<int>(needed)));
        e.capacity = e.buffer ? needed : 0;
    }
    unsigned char* out = e.buffer.get();
    unsigned long out_size = e.capacity;
    // No progressive or arithmetic flags: baseline Huffman coding, with the JFIF marker the
    // encoder writes for YCbCr. Below 90 the faster integer DCT, whose error stays well under
    // what the quantization of those qualities discards.
    int flags = out ? TJFLAG_NOREALLOC : 0;
    if (quality < 90) flags |= TJFLAG_FASTDCT;
    const int failed = tjCompress2(handle, rgb.data(), static_cast<int>(size.width),
                                   static_cast<int>(size.width) * 3, static_cast<int>(size.height),
                                   TJPF_RGB, &out, &out_size, subsampling, quality, flags);
    // Without a kept buffer the encoder allocated one of its own: it goes with this call.
    std::unique_ptr<unsigned char, FreeBuffer> own(out != e.buffer.get() ? out : nullptr);
    if (failed) return core::fail(tjGetErrorStr2(handle));
    use({out, out_size});
    return {};
}

core::Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb, Size size,
                                                    int quality) {
    std::vector<std::uint8_t> jpeg;
    auto done = with_jpeg(rgb, size, quality, [&jpeg](std::span<const std::uint8_t> bytes) {
        jpeg.assign(bytes.begin(), bytes.end());
    });
    if (!done) return std::unexpected(done.error());
    return jpeg;
}

}  // namespace vt::control::detail
