// SharedBytes: storage from the pool from kPooledFrom bytes up, else from the heap.

#include "platform/shared_memory.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <new>

namespace vt::platform {
namespace {

std::uint8_t* allocate_bytes(std::size_t capacity) {
    if (capacity >= shared_memory::kPooledFrom) {
        if (void* p = shared_memory::allocate(capacity)) return static_cast<std::uint8_t*>(p);
    }
    return static_cast<std::uint8_t*>(::operator new(capacity));
}

void free_bytes(std::uint8_t* data, std::size_t capacity) noexcept {
    if (!data) return;
    if (capacity >= shared_memory::kPooledFrom && shared_memory::deallocate(data)) return;
    ::operator delete(data);
}

}  // namespace

void SharedBytes::release() noexcept {
    free_bytes(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void SharedBytes::reserve(std::size_t size) {
    if (size <= capacity_) return;
    std::uint8_t* moved = allocate_bytes(size);
    if (size_) std::memcpy(moved, data_, size_);
    free_bytes(data_, capacity_);
    data_ = moved;
    capacity_ = size;
}

void SharedBytes::resize(std::size_t size) {
    if (size > capacity_) reserve(std::max(size, capacity_ / 2 * 3));
    if (size > size_) std::memset(data_ + size_, 0, size - size_);
    size_ = size;
}

void SharedBytes::append(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return;
    if (size > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
    if (size_ + size > capacity_) {
        // The bytes may be this buffer's own, which reserve() moves.
        const std::less<const std::uint8_t*> before;
        const bool own = !before(bytes, data_) && before(bytes, data_ + size_);
        const std::size_t at = own ? std::size_t(bytes - data_) : 0;
        reserve(std::max(size_ + size, capacity_ / 2 * 3));
        if (own) bytes = data_ + at;
    }
    std::memmove(data_ + size_, bytes, size);
    size_ += size;
}

}  // namespace vt::platform
