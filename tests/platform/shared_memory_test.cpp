// Byte buffers in the pool's memory files, and the files lent to a web process: read here
// through the descriptor a page would get, mapped as the web process maps it.

#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/shared_memory_pool.h"

namespace vt::platform {
namespace {

using namespace std::chrono_literals;
namespace pool = shared_memory;

// Every test starts from an empty pool (each runs in a process of its own, but a test may
// still have left files behind for the next part of it).
void empty_pool() {
    pool::trim_idle(0ms);
    ASSERT_EQ(pool::holdings().files, 0u);
}

SharedBytes pattern(std::size_t size, std::uint8_t seed) {
    SharedBytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(i * 7 + seed);
    return b;
}

bool has_pattern(const std::uint8_t* p, std::size_t size, std::uint8_t seed) {
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != std::uint8_t(i * 7 + seed)) return false;
    return true;
}

// A file as the page's web process maps it: private, writable.
struct Mapping {
    Mapping(int fd, std::size_t size) : size(size) {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        length = (size + page - 1) / page * page;
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        bytes = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~Mapping() {
        if (bytes) ::munmap(bytes, length);
    }
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t length = 0;
};

// Lends `bytes` and answers the descriptor the page would get (closed by the caller).
int lend(const SharedBytes& bytes, const std::string& token) {
    const auto fd = pool::lend(bytes, token);
    EXPECT_TRUE(fd.has_value()) << token;
    return fd.value_or(-1);
}

TEST(SharedBytes, KeepsTheVectorOperationsByteBuffersUse) {
    const std::size_t sizes[] = {0, 1, 4097, pool::kPooledFrom - 1, pool::kPooledFrom, 3'000'001};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const SharedBytes zero(size);
        EXPECT_EQ(zero.size(), size);
        EXPECT_EQ(std::count(zero.begin(), zero.end(), 0), std::ptrdiff_t(size));

        SharedBytes a = pattern(size, 3);
        const SharedBytes copy(a);
        EXPECT_EQ(copy, a);
        EXPECT_TRUE(has_pattern(copy.data(), size, 3));
        const std::uint8_t* at = a.data();
        SharedBytes moved(std::move(a));
        EXPECT_EQ(moved.data(), at);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(moved, copy);

        // Grown a piece at a time, as an upload is read; then cut and grown with zeros.
        SharedBytes grown;
        for (std::size_t done = 0; done < size;) {
            const std::size_t n = std::min<std::size_t>(size - done, 65536 + 3);
            grown.append(copy.data() + done, n);
            done += n;
        }
        EXPECT_EQ(grown, copy);
        grown.resize(size / 2);
        grown.resize(size);
        EXPECT_TRUE(has_pattern(grown.data(), size / 2, 3));
        EXPECT_EQ(std::count(grown.begin() + size / 2, grown.end(), 0),
                  std::ptrdiff_t(size - size / 2));
        const std::vector<std::uint8_t> plain(copy.begin(), copy.end());
        EXPECT_EQ(SharedBytes(plain.begin(), plain.end()), copy);
    }
    const std::vector<std::uint8_t> small{1, 2, 3};
    EXPECT_EQ((SharedBytes{1, 2, 3}), SharedBytes(small.begin(), small.end()));
    EXPECT_NE((SharedBytes{1, 2, 3}), (SharedBytes{1, 2, 4}));
    SharedBytes self = pattern(100'000, 1);
    self.append(self.data(), self.size());  // its own bytes, moved as it grows
    EXPECT_TRUE(has_pattern(self.data(), 100'000, 1));
    EXPECT_TRUE(has_pattern(self.data() + 100'000, 100'000, 1));
}

// What a page is lent: the bytes exactly, a read-only file of fixed size that nobody but this
// process can write, and a mapping whose writes stay the page's own.
TEST(SharedMemoryPool, LendsTheBytesInAFileThePageCannotChange) {
    empty_pool();
    for (const std::size_t size : {std::size_t(1), std::size_t(4097), std::size_t(25'000'000)}) {
        SCOPED_TRACE(size);
        const SharedBytes bytes = pattern(size, 9);
        const int fd = lend(bytes, "t" + std::to_string(size));
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_GE(std::size_t(st.st_size), size);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_EQ(::ftruncate(fd, 0), -1);
        // Not even a descriptor opened again for writing can change it.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int rw = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
        if (rw >= 0) {
            EXPECT_EQ(::pwrite(rw, "x", 1, 0), -1);
            EXPECT_EQ(::ftruncate(rw, 0), -1);
            EXPECT_EQ(::fallocate(rw, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096), -1);
            EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, rw, 0), MAP_FAILED);
            ::close(rw);
        }
        Mapping page(fd, size);
        ASSERT_NE(page.bytes, nullptr);
        EXPECT_TRUE(has_pattern(page.bytes, size, 9));
        // The rest of the last page is zero.
        for (std::size_t i = size; i < page.length; ++i) ASSERT_EQ(page.bytes[i], 0) << i;
        page.bytes[0] ^= 0xff;
        Mapping again(fd, size);
        EXPECT_TRUE(has_pattern(again.bytes, size, 9));
        ::close(fd);
    }
}

// A file is written again only after the page gave it back; then it is, for the next buffer
// that fits, with the earlier bytes gone wherever the new buffer is zeroed.
TEST(SharedMemoryPool, ReusesAFileOnlyOnceThePageGaveItBack) {
    empty_pool();
    constexpr std::size_t kSize = 1'000'000;
    SharedBytes a = pattern(kSize, 1);
    const std::uint8_t* file_a = a.data();
    const int fd = lend(a, "a");
    a = SharedBytes();  // this process is done with it; the page is not
    Mapping page(fd, kSize);
    ::close(fd);

    SharedBytes b = pattern(kSize, 2);
    EXPECT_NE(b.data(), file_a);
    EXPECT_TRUE(has_pattern(page.bytes, kSize, 1)) << "the page's bytes changed under it";
    EXPECT_EQ(pool::holdings().reused, 0u);

    pool::give_back("a");
    pool::give_back("a");  // twice, or a token never lent: nothing happens
    pool::give_back("never lent");
    EXPECT_EQ(pool::holdings().given_back, 1u);
    const SharedBytes c(kSize);
    EXPECT_EQ(c.data(), file_a);
    EXPECT_EQ(std::count(c.begin(), c.end(), 0), std::ptrdiff_t(kSize));
    EXPECT_EQ(pool::holdings().reused, 1u);
    // A buffer no page was lent is kept for reuse as well, and whoever trims the pool is told.
    int kept = 0;
    pool::on_kept([&] { ++kept; });
    b = SharedBytes();
    pool::on_kept({});
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(pool::holdings().files, 2u);
    const SharedBytes d(kSize);
    EXPECT_EQ(pool::holdings().reused, 2u);
}

// Freed files are kept up to a bound, the ones freed last: a page reading answers of a new size
// gets their files reused, whatever sizes came before.
TEST(SharedMemoryPool, KeepsTheFilesFreedLast) {
    empty_pool();
    // Sizes no file of another fits.
    const std::size_t sizes[] = {100'000, 1'000'000, 3'000'000, 7'000'000, 15'000'000};
    for (const std::size_t size : sizes) {
        const SharedBytes bytes(size);
        const std::string token = std::to_string(size);
        ::close(lend(bytes, token));
        pool::give_back(token);
    }
    EXPECT_EQ(pool::holdings().files, 4u);
    const SharedBytes newest(15'000'000);
    EXPECT_EQ(pool::holdings().reused, 1u);
    const SharedBytes oldest(100'000);
    EXPECT_EQ(pool::holdings().reused, 1u);
    EXPECT_EQ(pool::holdings().files, 5u);
}

// Bytes that do not lie at the start of a file of the pool (small ones, a part of a buffer)
// are lent as a copy in a file of their own.
TEST(SharedMemoryPool, LendsOtherBytesAsACopy) {
    empty_pool();
    const SharedBytes big = pattern(200'000, 4);
    const std::uint8_t* part = big.data() + 1000;
    const std::vector<std::uint8_t> expected(part, part + 5000);
    const auto fd = pool::lend({part, 5000}, "part");
    ASSERT_TRUE(fd);
    Mapping page(*fd, 5000);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), page.bytes));
    ::close(*fd);
    EXPECT_EQ(pool::holdings().files, 2u);
    EXPECT_EQ(pool::holdings().lent, 1u);
}

// Idle, the pool keeps nothing: free files go, and lent ones are forgotten (never written
// again), while the page's mapping keeps its bytes. Not idle long enough, it says how long to
// wait.
TEST(SharedMemoryPool, LetsGoOfEverythingUnusedOnceIdle) {
    empty_pool();
    const auto lent_and_dropped = [](std::size_t size, const std::string& token) {
        const SharedBytes bytes = pattern(size, 5);
        return lend(bytes, token);
    };
    const int kept_by_page = lent_and_dropped(2'000'000, "kept");
    ::close(lent_and_dropped(3'000'000, "back"));
    pool::give_back("back");  // free, kept for reuse
    const SharedBytes in_use(4'000'000);
    Mapping page(kept_by_page, 2'000'000);
    ::close(kept_by_page);
    EXPECT_EQ(pool::holdings().files, 3u);

    const auto wait = pool::trim_idle(1h);
    ASSERT_TRUE(wait);
    EXPECT_GT(*wait, 59min);
    EXPECT_EQ(pool::holdings().files, 3u);

    EXPECT_EQ(pool::trim_idle(0ms), std::nullopt);  // nothing left that may come back
    EXPECT_EQ(pool::holdings().files, 1u);          // the one in use here
    EXPECT_EQ(pool::holdings().lent, 0u);
    EXPECT_TRUE(has_pattern(page.bytes, 2'000'000, 5));
    pool::give_back("kept");  // late: ignored
    EXPECT_EQ(pool::holdings().given_back, 1u);
}

}  // namespace
}  // namespace vt::platform
