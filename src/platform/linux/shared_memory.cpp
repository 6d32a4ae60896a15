// The pool of memory files behind platform/shared_memory.h and linux/shared_memory_pool.h.
//
// Why a pool: on these machines most of the cost of handing 25 MB to the web process was the
// kernel finding fresh pages for a new memory file (writing 25 MB into a new file takes about
// 10 ms, into one whose pages are already there about 2 ms). A file is made once, mapped
// shared and writable here for its whole life, and reused for later buffers once nobody uses it:
// neither this process (the buffer was freed) nor a page (its web process gave it back).

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/shared_memory_pool.h"
#include "platform/shared_memory.h"

namespace vt::platform::shared_memory {
namespace {

using Clock = std::chrono::steady_clock;

// What the pool keeps for reuse once nobody uses it, the files freed last: enough for the
// answers of a page reading several large files in turn, never more. trim_idle() gives the
// rest back.
constexpr std::size_t kMaxIdleFiles = 4;
constexpr std::size_t kMaxIdleBytes = 128ull * 1024 * 1024;

std::size_t page_size() {
    static const std::size_t size = std::size_t(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t whole_pages(std::size_t size) {
    const std::size_t page = page_size();
    return (std::max<std::size_t>(size, 1) + page - 1) / page * page;
}

// One memory file, mapped here for its whole life. Guarded by the pool's lock (but base,
// capacity and fd, which never change).
struct File {
    std::uint8_t* base = nullptr;
    std::size_t capacity = 0;  // the file's size and the mapping's, whole pages
    int fd = -1;               // read-only where /proc allows it: what pages are lent
    bool in_use = false;       // by this process: between allocate() and deallocate()
    std::size_t lent = 0;      // tokens its pages have not given back
    bool was_lent = false;     // since it was last allocated: worth keeping once free
    std::uint64_t freed = 0;   // when it was last settled, in settle()'s count

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (base) ::munmap(base, capacity);
        if (fd >= 0) ::close(fd);
    }
};

std::unique_ptr<File> make_file(std::size_t size) {
    const int rw = ::memfd_create("vellumtide-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (rw < 0) return nullptr;
    auto file = std::make_unique<File>();
    file->capacity = whole_pages(size);
    file->fd = rw;
    if (::ftruncate(rw, off_t(file->capacity)) != 0) return nullptr;
    void* base = ::mmap(nullptr, file->capacity, PROT_READ | PROT_WRITE, MAP_SHARED, rw, 0);
    if (base == MAP_FAILED) return nullptr;
    file->base = static_cast<std::uint8_t*>(base);
    // Sealed once this process's own mapping is made: that mapping stays writable, and no
    // other can ever write to the file (no write(), no writable shared mapping, no hole
    // punched) or change its size, whoever holds a descriptor. Sealing writes entirely is not
    // possible while the pool still writes answers into it.
    if (::fcntl(rw, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) !=
        0)
        return nullptr;
    // What is lent is opened for reading only, where /proc lets the file be opened again.
    const std::string self = "/proc/self/fd/" + std::to_string(rw);
    const int ro = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (ro >= 0) {
        ::close(rw);
        file->fd = ro;
    }
    return file;
}

// Whether a free file may hold `size` bytes without wasting more than half its pages.
bool fits(const File& file, std::size_t size) {
    const std::size_t needed = whole_pages(size);
    return file.capacity >= needed && file.capacity - needed <= needed / 2;
}

class Pool {
public:
    void* allocate(std::size_t size);
    bool deallocate(void* data);
    std::optional<int> lend(std::span<const std::uint8_t> bytes, const std::string& token);
    void give_back(const std::string& token);
    std::optional<std::chrono::milliseconds> trim_idle(std::chrono::milliseconds idle);
    Holdings holdings();
    void on_kept(std::function<void()> hook);

private:
    using Files = std::vector<std::unique_ptr<File>>;
    // `file` is now used by nobody: kept for reuse, in place of the files freed longest ago
    // where there is no room for it; what the pool lets go of is moved to `doomed`, for the
    // caller to destroy outside the lock. Answers on_kept_ where the file was kept, for the
    // caller to call outside the lock too.
    std::function<void()> settle(File* file, Files& doomed);

    // Guards everything below. Never held while a file is made, mapped or destroyed.
    std::mutex lock_;
    Files files_;                        // every file of the pool: in use, lent or free
    std::map<std::string, File*> lent_;  // by token, each file of files_
    Clock::time_point last_use_;
    std::uint64_t settled_ = 0;  // files settled so far: their order, for File::freed
    std::uint64_t given_back_ = 0;
    std::uint64_t reused_ = 0;
    std::function<void()> on_kept_;
};

void* Pool::allocate(std::size_t size) {
    {
        std::lock_guard guard(lock_);
        last_use_ = Clock::now();
        File* best = nullptr;
        for (const auto& f : files_) {
            if (!f->in_use && f->lent == 0 && fits(*f, size) &&
                (!best || f->capacity < best->capacity))
                best = f.get();
        }
        if (best) {
            best->in_use = true;
            best->was_lent = false;
            ++reused_;
            return best->base;
        }
    }
    auto file = make_file(size);
    if (!file) return nullptr;
    file->in_use = true;
    void* base = file->base;
    std::lock_guard guard(lock_);
    files_.push_back(std::move(file));
    return base;
}

bool Pool::deallocate(void* data) {
    Files doomed;
    std::function<void()> kept;
    {
        std::lock_guard guard(lock_);
        const auto it = std::ranges::find_if(
            files_, [&](const auto& f) { return f->in_use && f->base == data; });
        if (it == files_.end()) return false;
        (*it)->in_use = false;
        if ((*it)->lent == 0) kept = settle(it->get(), doomed);
    }
    if (kept) kept();
    return true;
}

std::function<void()> Pool::settle(File* file, Files& doomed) {
    const auto take = [&](File* f) {
        const auto it = std::ranges::find_if(files_, [&](const auto& p) { return p.get() == f; });
        doomed.push_back(std::move(*it));
        files_.erase(it);
    };
    if (file->capacity > kMaxIdleBytes) {
        take(file);
        return {};
    }
    // Kept whether or not a page had it: a buffer of this size is likely to be needed again
    // soon (the next file read, the next upload), and fresh pages cost more than the copy.
    file->freed = ++settled_;
    for (;;) {
        std::size_t idle_files = 0, idle_bytes = 0;
        File* oldest = nullptr;
        for (const auto& f : files_) {
            if (f->in_use || f->lent > 0) continue;
            ++idle_files;
            idle_bytes += f->capacity;
            if (!oldest || f->freed < oldest->freed) oldest = f.get();
        }
        if (idle_files <= kMaxIdleFiles && idle_bytes <= kMaxIdleBytes) return on_kept_;
        take(oldest);
    }
}

std::optional<int> Pool::lend(std::span<const std::uint8_t> bytes, const std::string& token) {
    File* file = nullptr;
    {
        std::lock_guard guard(lock_);
        for (const auto& f : files_) {
            if (f->in_use && f->base == bytes.data() && f->capacity >= bytes.size()) {
                file = f.get();
                break;
            }
        }
        if (file) {
            last_use_ = Clock::now();
            ++file->lent;
            file->was_lent = true;
            lent_[token] = file;
        }
    }
    if (!file) {
        // Not in a file of the pool: a copy in one, which this process lets go of at once.
        void* copy = allocate(bytes.size());
        if (!copy) return std::nullopt;
        if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
        auto fd = lend({static_cast<const std::uint8_t*>(copy), bytes.size()}, token);
        deallocate(copy);
        return fd;
    }
    // The rest of the last page the page maps is zeroed: it may hold an earlier answer's end.
    // (Only this process writes it, and the file is in use here and lent: nobody else will.)
    std::memset(file->base + bytes.size(), 0, whole_pages(bytes.size()) - bytes.size());
    const int fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        give_back(token);
        return std::nullopt;
    }
    return fd;
}

void Pool::give_back(const std::string& token) {
    Files doomed;
    std::function<void()> kept;
    {
        std::lock_guard guard(lock_);
        const auto it = lent_.find(token);
        if (it == lent_.end()) return;
        File* file = it->second;
        lent_.erase(it);
        last_use_ = Clock::now();
        ++given_back_;
        if (--file->lent > 0 || file->in_use) return;
        kept = settle(file, doomed);
    }
    if (kept) kept();
}

std::optional<std::chrono::milliseconds> Pool::trim_idle(std::chrono::milliseconds idle) {
    Files doomed;
    std::lock_guard guard(lock_);
    const auto since = Clock::now() - last_use_;
    if (since < idle)
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::ceil<std::chrono::milliseconds>(idle - since));
    std::erase_if(lent_, [](const auto& entry) { return !entry.second->in_use; });
    bool may_come_back = false;
    for (auto it = files_.begin(); it != files_.end();) {
        if ((*it)->in_use) {
            // Still this process's: worth trimming later only if a page has it too.
            may_come_back = may_come_back || (*it)->was_lent;
            ++it;
        } else {
            doomed.push_back(std::move(*it));
            it = files_.erase(it);
        }
    }
    if (may_come_back) return idle;
    return std::nullopt;
}

void Pool::on_kept(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    on_kept_ = std::move(hook);
}

Holdings Pool::holdings() {
    std::lock_guard guard(lock_);
    return {files_.size(), lent_.size(), given_back_, reused_};
}

// Never destroyed: buffers may still be freed by other threads while the program exits.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

void* allocate(std::size_t size) noexcept {
    try {
        return pool().allocate(size);
    } catch (...) {  // no memory for the bookkeeping: the heap answers instead, or fails itself
        return nullptr;
    }
}

bool deallocate(void* data) noexcept {
    return pool().deallocate(data);
}

std::optional<int> lend(std::span<const std::uint8_t> bytes, const std::string& token) {
    return pool().lend(bytes, token);
}

void give_back(const std::string& token) {
    pool().give_back(token);
}

std::optional<std::chrono::milliseconds> trim_idle(std::chrono::milliseconds idle) {
    return pool().trim_idle(idle);
}

void on_kept(std::function<void()> hook) {
    pool().on_kept(std::move(hook));
}

Holdings holdings() {
    return pool().holdings();
}

}  // namespace vt::platform::shared_memory
