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

// One compressor per thread, kept for the thread's life: making one allocates the encoder's
// tables, which would otherwise be paid on every frame.
tjhandle compressor() {
    thread_local std::unique_ptr<void, DestroyHandle> handle{tjInitCompress()};
    return handle.get();
}

}  // namespace

core::Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb, Size size,
                                                    int quality) {
    tjhandle handle = compressor();
    if (!handle) return core::fail(tjGetErrorStr2(nullptr));
    if (rgb.size() < std::size_t{size.width} * size.height * 3)
        return core::fail("The picture is smaller than its size says.");
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const int subsampling = quality < 90 ? TJSAMP_420 : TJSAMP_444;
    // No progressive or arithmetic flags: baseline Huffman coding, with the JFIF marker the
    // encoder writes for YCbCr.
    const int failed = tjCompress2(handle, rgb.data(), static_cast<int>(size.width),
                                   static_cast<int>(size.width) * 3, static_cast<int>(size.height),
                                   TJPF_RGB, &out, &out_size, subsampling, quality, 0);
    std::unique_ptr<unsigned char, FreeBuffer> owned(out);
    if (failed) return core::fail(tjGetErrorStr2(handle));
    return std::vector<std::uint8_t>(out, out + out_size);
}

}  // namespace vt::control::detail
