/*
 * Answers requests for the app's own pages from a table of Brotli-compressed files built into the
 * program. serve_asset has resolve_asset turn the request path into a table entry, with index.html
 * as the fallback, then decompresses that entry and adds the headers. Nothing is cached between
 * requests: each one decompresses into a buffer of its own.
 */
#include "shell/assets.h"

#include <algorithm>
#include <optional>
#include <string>

#include <brotli/decode.h>

#include "core/mime.h"

namespace vt::shell {

// Adjacent literals join into one string, so each piece must keep its trailing space. Scripts may
// create trusted-types policies only under the names listed last.
const std::string_view kContentSecurityPolicy =
    "script-src 'self' 'wasm-unsafe-eval' https://js.stripe.com/v3/ "
    "https://cdn.plaid.com/link/v2/stable/link-initialize.js https://apis.google.com/js/api.js "
    "https://apis.google.com/_/scs/ https://accounts.google.com/gsi/client; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; frame-ancestors 'none'; "
    "require-trusted-types-for 'script'; trusted-types default dompurify vellumtide-mail";

namespace {

constexpr std::string_view kIndex = "index.html";

// A binary search, so embedded_files() must be sorted by path in byte order. lower_bound gives the
// first entry not below path, which may be another file: "about" can land on "about.html", hence
// the equality test.
const EmbeddedFile* find(std::string_view path) {
    const auto files = embedded_files();
    const auto it = std::ranges::lower_bound(files, path, {}, &EmbeddedFile::path);
    return it != files.end() && it->path == path ? &*it : nullptr;
}

// A name the table could hold: relative, no empty, "." or ".." segment, no NUL. Anything else
// is left to the fallback rather than looked up.
bool plain_relative(std::string_view p) {
    if (p.find('\0') != std::string_view::npos) return false;
    // Takes one segment per turn; min turns a missing '/' into the end of the text. "a//b" passes
    // "a" and fails on the empty segment, and an empty path fails at once.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(p.find('/', start), p.size());
        const std::string_view segment = p.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == p.size()) return true;
        start = end + 1;
    }
}

// Answers the error text, or nothing on success. size goes in as the room available and comes back
// as the bytes written, so a blob that unpacks to more or less than its recorded size is refused.
std::optional<std::string> decompress(const EmbeddedFile& file, std::vector<std::uint8_t>& out) {
    out.resize(file.original_size);
    std::uint8_t spare = 0;  // a valid output pointer for an empty file
    std::size_t size = file.original_size;
    const auto result =
        BrotliDecoderDecompress(file.size, file.data, &size, out.empty() ? &spare : out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.original_size) {
        return "The embedded file " + std::string(file.path) + " is damaged.";
    }
    return std::nullopt;
}

core::WebResponse text_response(int status, std::string_view text) {
    core::WebResponse r = core::plain_text_response(status, text);
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

}  // namespace

const EmbeddedFile* resolve_asset(std::string_view request_path) {
    if (request_path.starts_with('/')) request_path.remove_prefix(1);
    if (!request_path.empty()) {
        // Decoded before the segments are checked, so "%2e%2e" is judged as ".." and "%2F" as a
        // separator.
        const std::optional<std::string> decoded = core::percent_decode(request_path);
        if (decoded) {
            std::string p = *decoded;
            // "docs/" tries only "docs/index.html", while "docs" tries "docs" and "docs.html"
            // first.
            const bool folder = p.ends_with('/');
            if (folder) p.pop_back();
            if (plain_relative(p)) {
                if (!folder) {
                    if (const auto* f = find(p)) return f;
                    if (const auto* f = find(p + ".html")) return f;
                }
                if (const auto* f = find(p + "/index.html")) return f;
            }
        }
    }
    return find(kIndex);
}

core::WebResponse serve_asset(std::string_view request_path) {
    const EmbeddedFile* file = resolve_asset(request_path);
    if (!file) return text_response(404, "Not found.");

    core::BodyBytes bytes;
    if (auto error = decompress(*file, bytes)) return text_response(500, *error);
    core::WebResponse r;
    const std::string_view type = core::mime_type_for(file->path);
    const bool html = type == "text/html";
    r.headers.emplace_back("Content-Type",
                           html ? std::string(type) + "; charset=utf-8" : std::string(type));
    // The size must be read before bytes is moved into the body.
    r.headers.emplace_back("Content-Length", std::to_string(bytes.size()));
    r.append(std::move(bytes));
    r.headers.emplace_back("Cache-Control", "no-cache");
    if (html) r.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    return r;
}

}  // namespace vt::shell
