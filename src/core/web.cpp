#include "core/web.h"

#include "core/text.h"

namespace vt::core {

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return &value;
    }
    return nullptr;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes every %XX; a '%' not followed by two hex digits fails the whole text when `strict`,
// and otherwise stays as it is.
std::optional<std::string> decode(std::string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int hi = text.size() - i >= 3 ? hex_value(text[i + 1]) : -1;
        const int lo = text.size() - i >= 3 ? hex_value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            if (strict) return std::nullopt;
            out += text[i];
            continue;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    return decode(text, true);
}

std::string percent_decode_lenient(std::string_view text) {
    return *decode(text, false);
}

std::uint64_t WebResponse::body_size() const {
    std::uint64_t total = 0;
    for (const BodyPiece& piece : body) {
        if (const auto* bytes = std::get_if<BodyBytes>(&piece)) {
            total += bytes->size();
        } else {
            total += std::get<FileSlice>(piece).length;
        }
    }
    return total;
}

void WebResponse::append(std::string_view bytes) {
    append(BodyBytes(bytes.begin(), bytes.end()));
}

void WebResponse::append(BodyBytes bytes) {
    if (bytes.empty()) return;
    if (!body.empty()) {
        if (auto* last = std::get_if<BodyBytes>(&body.back())) {
            last->insert(last->end(), bytes.begin(), bytes.end());
            return;
        }
    }
    body.emplace_back(std::move(bytes));
}

void WebResponse::append(FileSlice slice) {
    if (slice.length > 0) body.emplace_back(slice);
}

WebResponse plain_text_response(int status, std::string_view text) {
    WebResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"Content-Length", std::to_string(text.size())}};
    r.append(text);
    return r;
}

}  // namespace vt::core
