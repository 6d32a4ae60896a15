#include "shell/assets.h"

#include <algorithm>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "body.h"

namespace vt::shell {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Every byte as %XX, the most encoded form a URL can give a name.
std::string fully_encoded(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "/";
    for (unsigned char c : path) out += {'%', kHex[c >> 4], kHex[c & 15]};
    return out;
}

// The type each kind of file the web app ships must be served with, written out here rather
// than asked of the function under test. A new kind of file fails until it is added.
std::string_view expected_type(std::string_view path) {
    const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"},    {".css", "text/css"},
        {".svg", "image/svg+xml"},     {".woff2", "font/woff2"},      {".png", "image/png"},
        {".json", "application/json"}, {".wasm", "application/wasm"},
    };
    for (const auto& [ending, type] : types)
        if (path.ends_with(ending)) return type;
    ADD_FAILURE() << "no expected type for " << path;
    return "";
}

TEST(EmbeddedFiles, SortedWithoutDuplicatesForTheBinarySearch) {
    const auto files = embedded_files();
    EXPECT_TRUE(std::ranges::adjacent_find(files, std::ranges::greater_equal{},
                                           &EmbeddedFile::path) == files.end());
}

TEST(ResolveAsset, RoutesRequestPathsToEmbeddedFiles) {
    const struct {
        std::string_view request;
        std::string_view file;
    } cases[] = {
        {"/", "index.html"},
        {"", "index.html"},
        {"/index.html", "index.html"},
        {"/quick-add", "quick-add.html"},
        {"/quick-add.html", "quick-add.html"},
        {"/quick%2Dadd", "quick-add.html"},
        {"/deep/route/x", "index.html"},
        {"/quick-add%00", "index.html"},
        {"/quick-add%00.html", "index.html"},
        {"/assets/../quick-add.html", "index.html"},
        {"/%2E%2E/quick-add", "index.html"},
        {"/./quick-add", "index.html"},
        {"//quick-add", "index.html"},
        {"/quick-add/", "index.html"},
        {"/quick-add%", "index.html"},
        {"/quick%2-add", "index.html"},
        {"/QUICK-ADD", "index.html"},
    };
    for (const auto& c : cases) {
        const EmbeddedFile* f = resolve_asset(c.request);
        ASSERT_NE(f, nullptr) << c.request;
        EXPECT_EQ(f->path, c.file) << c.request;
    }
}

TEST(ResolveAsset, EveryEmbeddedFileResolvesToItself) {
    for (const EmbeddedFile& f : embedded_files()) {
        EXPECT_EQ(resolve_asset(fully_encoded(f.path)), &f) << f.path;
    }
}

TEST(ServeAsset, EveryFileDecompressesWithItsTypeAndPolicy) {
    for (const EmbeddedFile& f : embedded_files()) {
        const core::WebResponse r = serve_asset(fully_encoded(f.path));
        ASSERT_EQ(r.status, 200) << f.path;
        EXPECT_EQ(test::body_text(r).size(), f.original_size) << f.path;
        ASSERT_NE(r.header("Content-Length"), nullptr);
        EXPECT_EQ(*r.header("Content-Length"), std::to_string(f.original_size));
        const std::string_view type = expected_type(f.path);
        ASSERT_NE(r.header("Content-Type"), nullptr);
        if (type == "text/html") {
            EXPECT_EQ(*r.header("Content-Type"), kHtml) << f.path;
            ASSERT_NE(r.header("Content-Security-Policy"), nullptr) << f.path;
            EXPECT_EQ(*r.header("Content-Security-Policy"), kContentSecurityPolicy);
        } else {
            EXPECT_EQ(*r.header("Content-Type"), type) << f.path;
            EXPECT_EQ(r.header("Content-Security-Policy"), nullptr) << f.path;
        }
    }
}

TEST(ServeAsset, AppRoutesAreHtmlDocumentsWithThePolicy) {
    const struct {
        std::string_view request;
        std::string_view file;
    } cases[] = {
        {"/", "index.html"},
        {"/quick-add", "quick-add.html"},
        {"/deep/route", "index.html"},
    };
    for (const auto& c : cases) {
        const core::WebResponse r = serve_asset(c.request);
        EXPECT_EQ(r.status, 200) << c.request;
        ASSERT_NE(r.header("Content-Type"), nullptr) << c.request;
        EXPECT_EQ(*r.header("Content-Type"), kHtml) << c.request;
        ASSERT_NE(r.header("Content-Security-Policy"), nullptr) << c.request;
        EXPECT_EQ(test::body_text(r).size(), resolve_asset(c.file)->original_size) << c.request;
    }
}

TEST(ServeAsset, PolicyText) {
    EXPECT_EQ(kContentSecurityPolicy,
              "script-src 'self' 'wasm-unsafe-eval' https://js.stripe.com/v3/ "
              "https://cdn.plaid.com/link/v2/stable/link-initialize.js "
              "https://apis.google.com/js/api.js https://apis.google.com/_/scs/ "
              "https://accounts.google.com/gsi/client; object-src 'none'; base-uri 'self'; "
              "form-action 'self'; frame-ancestors 'none'; require-trusted-types-for 'script'; "
              "trusted-types default dompurify vellumtide-mail");
}

}  // namespace
}  // namespace vt::shell
