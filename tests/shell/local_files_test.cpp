#include "shell/local_files.h"

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "body.h"

namespace vt::shell {
namespace {
namespace fs = std::filesystem;

using core::WebResponse;
using test::body_text;

std::string header_or_none(const WebResponse& r, std::string_view name) {
    const std::string* value = r.header(name);
    return value ? *value : "<none>";
}

// The URL path the page would request for a file.
std::string url_path_of(const fs::path& p) {
    const std::string url = local_file_url(p);
    return url.substr(url.find("//localhost") + std::string_view("//localhost").size());
}

// A scratch tree, removed afterwards:
//   allowed/{a.txt, a b é.png, empty.bin, boundary.txt, link_in -> ../Music/x.txt,
//            link_out -> ../outside/secret.txt, dir_link -> ../outside, private/secret.txt}
//   Music/x.txt   Music2/x.txt   outside/secret.txt
class LocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("vt_local_files_" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        root_ = fs::canonical(root_);
        for (const char* dir : {"allowed/private", "Music", "Music2", "outside"}) {
            fs::create_directories(root_ / dir);
        }
        write("allowed/a.txt", "0123456789");
        write("allowed/a b é.png", "png bytes");
        write("allowed/empty.bin", "");
        write("allowed/boundary.txt", "--vellumtide-byteranges--\r\n");
        write("allowed/private/secret.txt", "private");
        write("Music/x.txt", "music");
        write("Music2/x.txt", "music2");
        write("outside/secret.txt", "outside");
        fs::create_symlink("../Music/x.txt", root_ / "allowed/link_in");
        fs::create_symlink("../outside/secret.txt", root_ / "allowed/link_out");
        fs::create_directory_symlink("../outside", root_ / "allowed/dir_link");

        scope_.allow(root_ / "allowed");
        scope_.allow(root_ / "Music/");
        scope_.forbid(root_ / "allowed/private");
        scope_.allow(root_ / "allowed/private");  // does not undo the forbid
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const char* rel, std::string_view content) {
        std::ofstream(root_ / rel, std::ios::binary) << content;
    }
    WebResponse get(std::string_view rel, std::optional<std::string_view> range = std::nullopt,
                    std::string_view method = "GET") {
        return serve_local_file(scope_, url_path_of(root_ / rel), range, method);
    }

    fs::path root_;
    LocalScope scope_;
};

TEST_F(LocalFilesTest, ScopeDecidesAfterLinksAreResolved) {
    const struct {
        std::string_view rel;
        int status;
        std::string_view body;
    } cases[] = {
        {"allowed/a.txt", 200, "0123456789"},
        {"allowed/a b é.png", 200, "png bytes"},
        {"Music/x.txt", 200, "music"},
        {"allowed/link_in", 200, "music"},  // a link to another allowed file
        {"allowed/private/secret.txt", 403, "Access denied."},
        {"Music2/x.txt", 403, "Access denied."},  // a sibling sharing the name's prefix
        {"outside/secret.txt", 403, "Access denied."},
        {"allowed/link_out", 403, "Access denied."},
        {"allowed/dir_link/secret.txt", 403, "Access denied."},
        {"allowed/../outside/secret.txt", 403, "Access denied."},
        {"allowed/missing.txt", 404, "Not found."},
        {"outside/missing.txt", 403, "Access denied."},  // nothing said about outside
        {"allowed/private/missing.txt", 403, "Access denied."},
        {"allowed", 403, "Not a regular file."},
    };
    for (const auto& c : cases) {
        const WebResponse r = get(c.rel);
        EXPECT_EQ(r.status, c.status) << c.rel;
        EXPECT_EQ(body_text(r), c.body) << c.rel;
    }
    EXPECT_EQ(header_or_none(get("allowed/a b é.png"), "Content-Type"), "image/png");
    EXPECT_EQ(header_or_none(get("allowed/a.txt"), "Accept-Ranges"), "bytes");
}

TEST_F(LocalFilesTest, ContainsTakesOnlyCanonicalPaths) {
    const struct {
        fs::path path;
        bool inside;
    } cases[] = {
        {root_ / "allowed", true},
        {root_ / "allowed/deeper/not/yet", true},
        {root_ / "Music", true},
        {root_ / "Music2", false},
        {root_ / "allowed/private", false},
        {root_ / "allowed/../outside", false},
        {root_ / "allowed/./a.txt", false},
        {root_, false},
        {"allowed/a.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope_.contains(c.path), c.inside) << c.path;
}

TEST_F(LocalFilesTest, BadAddressesAndMethods) {
    const struct {
        std::string_view url_path;
        std::string_view method;
        int status;
    } cases[] = {
        {"/relative%2Fa.txt", "GET", 400},
        {"/%2Ftmp%2Fa%zz", "GET", 400},
        {"/%2Ftmp%2Fa%2", "GET", 400},
        {"/%2Ftmp%2Fa.txt%00.png", "GET", 400},
        {"/", "GET", 400},
        {"/%2Ftmp", "POST", 405},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serve_local_file(scope_, c.url_path, std::nullopt, c.method).status, c.status)
            << c.url_path;
    }
}

TEST_F(LocalFilesTest, ByteRanges) {
    constexpr std::string_view kA = "allowed/a.txt";  // "0123456789"
    constexpr std::string_view kNone = "<none>";
    constexpr std::string_view kRefused = "Range not satisfiable.";
    const struct {
        std::string_view file;
        std::optional<std::string_view> range;
        int status;
        std::string_view content_range;
        std::string_view body;
    } cases[] = {
        {kA, std::nullopt, 200, kNone, "0123456789"},
        {kA, "bytes=2-4", 206, "bytes 2-4/10", "234"},
        {kA, "bytes=-3", 206, "bytes 7-9/10", "789"},
        {kA, "bytes=7-", 206, "bytes 7-9/10", "789"},
        {kA, "bytes=8-100", 206, "bytes 8-9/10", "89"},
        {kA, "bytes=-100", 206, "bytes 0-9/10", "0123456789"},
        {kA, "Bytes=0-0", 206, "bytes 0-0/10", "0"},
        {kA, "bytes=0-99999999999999999999999", 206, "bytes 0-9/10", "0123456789"},
        {kA, "bytes=0-3,2-5", 206, "bytes 0-5/10", "012345"},  // overlapping: merged
        {kA, "bytes=15-20, 3-3", 206, "bytes 3-3/10", "3"},
        {kA, "bytes=,1-1,", 206, "bytes 1-1/10", "1"},
        {kA, "bytes=10-", 416, "bytes */10", kRefused},
        {kA, "bytes=-0", 416, "bytes */10", kRefused},
        {kA, "bytes=99999999999999999999-", 416, "bytes */10", kRefused},
        {"allowed/empty.bin", "bytes=0-", 416, "bytes */0", kRefused},
        {"allowed/empty.bin", std::nullopt, 200, kNone, ""},
        // Invalid headers are ignored.
        {kA, "bytes=5-2", 200, kNone, "0123456789"},
        {kA, "bytes=abc", 200, kNone, "0123456789"},
        {kA, "bytes=", 200, kNone, "0123456789"},
        {kA, "bytes=-", 200, kNone, "0123456789"},
        {kA, "bytes=1-2-3", 200, kNone, "0123456789"},
        {kA, "bytes=1 -2", 200, kNone, "0123456789"},
        {kA, "bytes = 1-2", 200, kNone, "0123456789"},
        {kA, "items=0-1", 200, kNone, "0123456789"},
        {kA, "bytes=0-1,x", 200, kNone, "0123456789"},
    };
    for (const auto& c : cases) {
        const WebResponse r = get(c.file, c.range);
        const std::string label = std::string(c.file) + " " + std::string(c.range.value_or("-"));
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(header_or_none(r, "Content-Range"), c.content_range) << label;
        EXPECT_EQ(body_text(r), c.body) << label;
        EXPECT_EQ(header_or_none(r, "Content-Length"), std::to_string(c.body.size())) << label;
    }

    const WebResponse head = get(kA, "bytes=2-4", "HEAD");  // ranges apply to GET only
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header_or_none(head, "Content-Length"), "10");
    EXPECT_TRUE(head.body.empty());
}

TEST_F(LocalFilesTest, SeveralRangesAsMultipart) {
    struct Part {
        std::string content_range;
        std::string bytes;
    };
    const struct {
        std::string_view file;
        std::string_view range;
        std::vector<Part> parts;
    } cases[] = {
        // One part per range, in the order asked.
        {"allowed/a.txt", "bytes=5-5, 1-2", {{"bytes 5-5/10", "5"}, {"bytes 1-2/10", "12"}}},
        {"allowed/a.txt", "bytes=0-0,-2", {{"bytes 0-0/10", "0"}, {"bytes 8-9/10", "89"}}},
        // Content that looks like a boundary must not end a part early.
        {"allowed/boundary.txt",
         "bytes=0-0,2-",
         {{"bytes 0-0/27", "-"}, {"bytes 2-26/27", "vellumtide-byteranges--\r\n"}}},
    };
    const std::string prefix = "multipart/byteranges; boundary=";
    for (const auto& c : cases) {
        const WebResponse r = get(c.file, c.range);
        ASSERT_EQ(r.status, 206) << c.range;
        const std::string type = header_or_none(r, "Content-Type");
        ASSERT_TRUE(type.starts_with(prefix)) << c.range << ": " << type;
        const std::string boundary = type.substr(prefix.size());
        std::string expected;
        for (const Part& p : c.parts) {
            EXPECT_EQ(p.bytes.find(boundary), std::string::npos) << c.range;
            expected += "--" + boundary +
                        "\r\nContent-Type: text/plain\r\nContent-Range: " + p.content_range +
                        "\r\n\r\n" + p.bytes + "\r\n";
        }
        expected += "--" + boundary + "--\r\n";
        EXPECT_EQ(body_text(r), expected) << c.range;
        EXPECT_EQ(header_or_none(r, "Content-Length"), std::to_string(expected.size()));
        EXPECT_EQ(header_or_none(r, "Content-Range"), "<none>") << c.range;
    }
}

TEST(LocalFileUrl, EncodesAsEncodeUriComponent) {
    const struct {
        fs::path path;
        std::string_view url;
    } cases[] = {
        {"/home/u/a b.png", "vellumtide-file://localhost/%2Fhome%2Fu%2Fa%20b.png"},
        {"/tmp/é", "vellumtide-file://localhost/%2Ftmp%2F%C3%A9"},
        {"/x/-_.!~*'()", "vellumtide-file://localhost/%2Fx%2F-_.!~*'()"},
        {"/x/100%#?&=+,;:@$\"<>\\",
         "vellumtide-file://localhost/%2Fx%2F100%25%23%3F%26%3D%2B%2C%3B%3A%40%24%22%3C%3E%5C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_file_url(c.path), c.url) << c.path;
        const std::string_view path = c.url.substr(c.url.find("//localhost") + 11);
        EXPECT_EQ(core::percent_decode(path.substr(1)), c.path.native()) << c.path;
    }
}

}  // namespace
}  // namespace vt::shell

namespace vt::shell {
namespace {

// mt19937_64's output function undone: the state word behind one output.
std::uint64_t untemper(std::uint64_t y) {
    y ^= y >> 43;
    y ^= (y << 37) & 0xFFF7EEE000000000ull;
    std::uint64_t x = y;
    for (int i = 0; i < 4; ++i) x = y ^ ((x << 17) & 0x71D67FFFEDA60000ull);
    y = x;
    for (int i = 0; i < 3; ++i) x = y ^ ((x >> 29) & 0x5555555555555555ull);
    return x;
}

// A boundary's 128 random bits as the two 64-bit numbers its hexadecimal spells.
std::pair<std::uint64_t, std::uint64_t> bits_of(const WebResponse& r) {
    const std::string type = *r.header("Content-Type");
    const std::string hex = type.substr(type.size() - 32);
    return {std::stoull(hex.substr(0, 16), nullptr, 16), std::stoull(hex.substr(16), nullptr, 16)};
}

// A page that asks for several ranges sees each answer's boundary. From enough of them a
// general-purpose generator's whole state follows (312 outputs for mt19937_64), and with it
// every later boundary; the system's generator gives nothing of the kind away. The two halves
// of a boundary are tried in both orders, as a formatting call may draw them in either.
TEST_F(LocalFilesTest, BoundariesCannotBeForetoldFromEarlierOnes) {
    constexpr int kOutputs = 312;
    std::ostringstream in_order, reversed;
    for (int i = 0; i < kOutputs / 2; ++i) {
        const WebResponse r = get("allowed/a.txt", "bytes=0-0,5-5");
        ASSERT_EQ(r.status, 206);
        const auto [high, low] = bits_of(r);
        in_order << untemper(high) << ' ' << untemper(low) << ' ';
        reversed << untemper(low) << ' ' << untemper(high) << ' ';
    }
    std::mt19937_64 replica, reversed_replica;
    std::istringstream(in_order.str() + std::to_string(kOutputs)) >> replica;
    std::istringstream(reversed.str() + std::to_string(kOutputs)) >> reversed_replica;
    const std::uint64_t first = replica(), second = replica();
    const std::uint64_t reversed_first = reversed_replica(), reversed_second = reversed_replica();
    const auto [high, low] = bits_of(get("allowed/a.txt", "bytes=0-0,5-5"));
    EXPECT_FALSE(high == first && low == second) << "the next boundary was foretold";
    EXPECT_FALSE(low == reversed_first && high == reversed_second)
        << "the next boundary was foretold";
}

}  // namespace
}  // namespace vt::shell

namespace vt::shell {
namespace {

// Every answer, whatever it says, keeps the file from running as a page of the scheme's
// origin; a page of another origin reading a file is refused.
TEST_F(LocalFilesTest, NoAnswerRunsAsAPageAndOtherOriginsAreRefused) {
    const struct {
        std::string_view file;
        std::optional<std::string_view> range;
        std::string_view method;
        std::optional<std::string_view> origin;
        int status;
    } cases[] = {
        {"allowed/a.txt", std::nullopt, "GET", std::nullopt, 200},
        {"allowed/a.txt", std::nullopt, "GET", "vellumtide-app://localhost", 200},
        {"allowed/a.txt", "bytes=1-2", "GET", std::nullopt, 206},
        {"allowed/a.txt", "bytes=0-0,5-5", "GET", std::nullopt, 206},
        {"allowed/a.txt", "bytes=50-", "GET", std::nullopt, 416},
        {"allowed/a.txt", std::nullopt, "HEAD", std::nullopt, 200},
        {"allowed/a.txt", std::nullopt, "POST", std::nullopt, 405},
        {"allowed/missing.txt", std::nullopt, "GET", std::nullopt, 404},
        {"outside/secret.txt", std::nullopt, "GET", std::nullopt, 403},
        // Pages of other origins: an outside frame, a sandboxed document, a look-alike.
        {"allowed/a.txt", std::nullopt, "GET", "http://127.0.0.1:8000", 403},
        {"allowed/a.txt", std::nullopt, "GET", "null", 403},
        {"allowed/a.txt", std::nullopt, "GET", "vellumtide-file://localhost", 403},
        {"allowed/a.txt", std::nullopt, "GET", "vellumtide-app://localhost.evil", 403},
    };
    for (const auto& c : cases) {
        const WebResponse r =
            serve_local_file(scope_, url_path_of(root_ / c.file), c.range, c.method, c.origin);
        const std::string what = std::string(c.file) + " " + std::string(c.method) + " from " +
                                 std::string(c.origin.value_or("(no origin)"));
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(header_or_none(r, "Content-Security-Policy"), "sandbox") << what;
        EXPECT_EQ(header_or_none(r, "X-Content-Type-Options"), "nosniff") << what;
        if (c.status == 403) EXPECT_EQ(body_text(r), "Access denied.") << what;
    }
}

}  // namespace
}  // namespace vt::shell
