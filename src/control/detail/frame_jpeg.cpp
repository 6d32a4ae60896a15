#include "control/detail/frame_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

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

int subsampling_of(int quality) {
    return quality < 90 ? TJSAMP_420 : TJSAMP_444;
}

// No progressive or arithmetic flags: baseline Huffman coding, with the JFIF marker the encoder
// writes for YCbCr. Below 90 the faster integer DCT, whose error stays well under what the
// quantization of those qualities discards.
int flags_of(int quality) {
    return quality < 90 ? TJFLAG_FASTDCT : 0;
}

// Where the parts of one JPEG the encoder wrote begin: the height in its frame header, its scan
// header, and its coded data, which runs to the closing EOI marker.
struct JpegParts {
    std::size_t height_at = 0;
    std::size_t scan_at = 0;
    std::size_t data_at = 0;
    std::size_t data_end = 0;
};

// Reads the markers before the coded data; nothing unless it is one baseline frame without a
// restart interval, ending in EOI.
std::optional<JpegParts> parts_of(std::span<const std::uint8_t> j) {
    if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return std::nullopt;
    if (j[j.size() - 2] != 0xFF || j[j.size() - 1] != 0xD9) return std::nullopt;
    JpegParts parts;
    bool baseline = false;
    for (std::size_t i = 2; i + 4 <= j.size();) {
        if (j[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = j[i + 1];
        const std::size_t length = (std::size_t{j[i + 2]} << 8) | j[i + 3];
        if (length < 2 || i + 2 + length > j.size() - 2) return std::nullopt;
        if (marker == 0xC0) {
            if (length < 8) return std::nullopt;
            parts.height_at = i + 5;
            baseline = true;
        } else if (marker == 0xDD || (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4)) {
            // A restart interval of its own, or a frame other than baseline Huffman.
            return std::nullopt;
        } else if (marker == 0xDA) {
            if (!baseline) return std::nullopt;
            parts.scan_at = i;
            parts.data_at = i + 2 + length;
            parts.data_end = j.size() - 2;
            return parts;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

core::Result<void> with_jpeg(std::span<const std::uint8_t> rgb, Size size, int quality,
                             const std::function<void(std::span<const std::uint8_t>)>& use) {
    Encoder& e = encoder();
    tjhandle handle = e.handle.get();
    if (!handle) return core::fail(tjGetErrorStr2(nullptr));
    if (rgb.size() < std::size_t{size.width} * size.height * 3)
        return core::fail("The picture is smaller than its size says.");
    const int subsampling = subsampling_of(quality);
    // The worst case of this size and subsampling, so the encoder never has to grow it.
    const unsigned long needed =
        tjBufSize(static_cast<int>(size.width), static_cast<int>(size.height), subsampling);
    if (needed != static_cast<unsigned long>(-1) && needed > e.capacity) {
        e.buffer.reset(tjAlloc(static_cast<int>(needed)));
        e.capacity = e.buffer ? needed : 0;
    }
    unsigned char* out = e.buffer.get();
    unsigned long out_size = e.capacity;
    const int flags = (out ? TJFLAG_NOREALLOC : 0) | flags_of(quality);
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

void StripJpeg::start(Size size, int quality, std::uint32_t strip_rows) {
    size_ = size;
    quality_ = quality;
    strip_rows_ = std::max<std::uint32_t>(strip_rows / 16 * 16, 16);
    // Blocks of the coded picture (16 × 16 with halved chroma, else 8 × 8) in one strip.
    const std::uint32_t block = subsampling_of(quality) == TJSAMP_420 ? 16 : 8;
    const std::uint64_t interval =
        std::uint64_t{(size.width + block - 1) / block} * (strip_rows_ / block);
    restart_interval_ = static_cast<std::uint32_t>(interval);
    if (strip_rows >= size.height || interval > 0xFFFF) {
        strip_rows_ = std::max(size.height, 1u);
        restart_interval_ = 0;
    }
    count_ = (size.height + strip_rows_ - 1) / strip_rows_;
    if (strips_.size() < count_) strips_.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) strips_[i].size = 0;
}

std::uint32_t StripJpeg::end_row(std::uint32_t index) const {
    return std::min(first_row(index) + strip_rows_, size_.height);
}

void StripJpeg::encode(std::uint32_t index, std::span<const std::uint8_t> rgb) {
    Strip& strip = strips_[index];
    strip.size = 0;
    tjhandle handle = encoder().handle.get();
    const std::uint32_t first = first_row(index);
    const std::uint32_t rows = end_row(index) - first;
    const std::size_t row_bytes = std::size_t{size_.width} * 3;
    if (!handle || rows == 0 || rgb.size() < (first + std::size_t{rows}) * row_bytes) return;
    const int width = static_cast<int>(size_.width);
    const unsigned long needed = tjBufSize(width, static_cast<int>(rows), subsampling_of(quality_));
    if (needed == static_cast<unsigned long>(-1)) return;
    if (strip.bytes.size() < needed) strip.bytes.resize(needed);
    unsigned char* out = strip.bytes.data();
    unsigned long out_size = strip.bytes.size();
    if (tjCompress2(handle, rgb.data() + first * row_bytes, width, static_cast<int>(row_bytes),
                    static_cast<int>(rows), TJPF_RGB, &out, &out_size, subsampling_of(quality_),
                    quality_, TJFLAG_NOREALLOC | flags_of(quality_)) == 0 &&
        out == strip.bytes.data())
        strip.size = out_size;
}

// Joins the strips into out_: the first strip's headers with the whole height and a restart
// interval, then every strip's coded data, RST0 … RST7 in turn between them, and EOI. False when
// a strip is missing or its headers differ from the first's in anything but the height.
bool StripJpeg::joined() {
    if (count_ == 0) return false;
    const std::span<const std::uint8_t> head(strips_[0].bytes.data(), strips_[0].size);
    const auto first = parts_of(head);
    if (!first) return false;
    std::size_t total = first->data_at + 6;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::span<const std::uint8_t> s(strips_[i].bytes.data(), strips_[i].size);
        const auto parts = parts_of(s);
        if (!parts || parts->data_at != first->data_at || parts->height_at != first->height_at)
            return false;
        const std::size_t h = first->height_at;
        if (std::memcmp(s.data(), head.data(), h) != 0 ||
            std::memcmp(s.data() + h + 2, head.data() + h + 2, first->data_at - h - 2) != 0)
            return false;
        total += parts->data_end - parts->data_at + 2;
    }
    out_.resize(total);  // kept between pictures: only bytes past the largest so far are zeroed
    std::uint8_t* o = out_.data();
    o = std::copy(head.begin(), head.begin() + first->scan_at, o);
    if (count_ > 1) {
        // DRI: the strip's blocks between restart markers.
        const std::uint8_t restart[] = {0xFF,
                                        0xDD,
                                        0,
                                        4,
                                        static_cast<std::uint8_t>(restart_interval_ >> 8),
                                        static_cast<std::uint8_t>(restart_interval_ & 0xFF)};
        o = std::copy(std::begin(restart), std::end(restart), o);
    }
    o = std::copy(head.begin() + first->scan_at, head.begin() + first->data_at, o);
    for (std::size_t i = 0; i < count_; ++i) {
        // Every strip's headers have the first's length, so its coded data starts at the same
        // place and runs to its EOI.
        const std::uint8_t* s = strips_[i].bytes.data();
        o = std::copy(s + first->data_at, s + strips_[i].size - 2, o);
        *o++ = 0xFF;
        *o++ = i + 1 < count_ ? static_cast<std::uint8_t>(0xD0 + i % 8) : 0xD9;
    }
    out_.resize(static_cast<std::size_t>(o - out_.data()));
    out_[first->height_at] = static_cast<std::uint8_t>(size_.height >> 8);
    out_[first->height_at + 1] = static_cast<std::uint8_t>(size_.height);
    return true;
}

core::Result<void> StripJpeg::join(std::span<const std::uint8_t> rgb,
                                   const std::function<void(std::span<const std::uint8_t>)>& use) {
    if (!joined()) return with_jpeg(rgb, size_, quality_, use);
    use(out_);
    return {};
}

}  // namespace vt::control::detail
