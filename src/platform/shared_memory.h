#pragma once
// Memory for raw answers that the page's web process can be handed without a copy.
//
// Large byte buffers (raw answers, uploaded bodies) are allocated from a pool of memory files
// this process keeps mapped: an answer produced there goes to the page as the file itself, so
// delivering it costs no copy at all in this process. A memory file's pages are slow to come by
// on first touch; the pool reuses the files nobody uses any more (freed here and, where one was
// lent, let go of by the page) for a few seconds, and then gives them back to the system
// (platform/linux/shared_memory_pool.h says how a page lets go). Small buffers, and any buffer
// where no memory file can be had, live on the heap as usual.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace vt::platform {

namespace shared_memory {

// Buffers from this size up come from the pool: below it, a memory file costs more than the
// copy it saves.
inline constexpr std::size_t kPooledFrom = 64 * 1024;

// `size` bytes of a memory file of the pool (at least one byte), or nullptr when none can be
// had. The memory is not zeroed. Any thread.
void* allocate(std::size_t size) noexcept;
// Gives back what allocate() answered; false, doing nothing, when `data` is not the pool's.
// Any thread.
bool deallocate(void* data) noexcept;

}  // namespace shared_memory

// A byte buffer that may be handed to a page's web process as it lies: from kPooledFrom bytes
// up it lives in a memory file of the pool, else on the heap. The few vector operations byte
// buffers need, each one copy or fill at most (a std::vector with an allocator of its own copies
// and fills element by element). Not thread-safe; one owner at a time.
class SharedBytes {
public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::uint8_t&;
    using const_reference = const std::uint8_t&;
    using pointer = std::uint8_t*;
    using const_pointer = const std::uint8_t*;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    SharedBytes() noexcept = default;
    // `size` zero bytes.
    explicit SharedBytes(std::size_t size) { resize(size); }
    SharedBytes(std::initializer_list<std::uint8_t> bytes) { append(bytes.begin(), bytes.size()); }
    template <std::input_iterator It, std::sentinel_for<It> End>
    SharedBytes(It first, End last) {
        append(first, last);
    }
    SharedBytes(const SharedBytes& other) { append(other.data_, other.size_); }
    SharedBytes(SharedBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    SharedBytes& operator=(const SharedBytes& other) {
        if (this != &other) {
            clear();
            append(other.data_, other.size_);
        }
        return *this;
    }
    SharedBytes& operator=(SharedBytes&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~SharedBytes() { release(); }

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::uint8_t* begin() noexcept { return data_; }
    std::uint8_t* end() noexcept { return data_ + size_; }
    const std::uint8_t* begin() const noexcept { return data_; }
    const std::uint8_t* end() const noexcept { return data_ + size_; }
    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }

    // Room for `size` bytes without moving.
    void reserve(std::size_t size);
    // New bytes are zero.
    void resize(std::size_t size);
    void clear() noexcept { size_ = 0; }
    void push_back(std::uint8_t byte) { append(&byte, 1); }
    void append(const std::uint8_t* bytes, std::size_t size);
    template <std::input_iterator It, std::sentinel_for<It> End>
    void append(It first, End last) {
        if constexpr (std::contiguous_iterator<It> && std::sized_sentinel_for<End, It> &&
                      sizeof(std::iter_value_t<It>) == 1) {
            append(reinterpret_cast<const std::uint8_t*>(std::to_address(first)),
                   std::size_t(last - first));
        } else {
            for (; first != last; ++first) push_back(std::uint8_t(*first));
        }
    }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
    }

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vt::platform
