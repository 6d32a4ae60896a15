#include "core/web.h"

#include "core/text.h"

namespace vt::core {

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return &value;
    }
    return nullptr;
}

std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int hi = hex(text[i + 1]);
        const int lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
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
