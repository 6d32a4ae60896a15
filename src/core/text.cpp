#include "core/text.h"

#include <algorithm>

namespace vt::core {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
    return text;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(text[i])); };
    const char32_t lead = byte(at);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) {  // not valid UTF-8 after all: one byte at a time
        ++at;
        return lead;
    }
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
    at += length;
    return c;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        if (!is_unicode_white_space(next_code_point(text, i))) end = i;
    }
    return text.substr(begin, end - begin);
}

namespace {

// Decodes `bytes` as utf8_lossy does, except that with `last` false an incomplete character at
// the very end is left undecoded. Answers how many bytes were decoded.
std::size_t decode_utf8(std::string_view bytes, bool last, std::string& out) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    out.reserve(out.size() + bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    std::size_t clean_from = 0;  // start of the run of valid bytes not yet copied
    const auto flush = [&](std::size_t to) { out.append(bytes, clean_from, to - clean_from); };
    while (at < size) {
        const unsigned char lead = s[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The length the lead byte announces and the range its second byte must lie in
        // (Unicode Table 3-7, well-formed UTF-8 byte sequences).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            flush(at);
            out += kReplacement;
            clean_from = ++at;
            continue;
        }
        std::size_t seen = 1;  // bytes of this character that fit so far: the maximal subpart
        while (seen < length && at + seen < size) {
            const unsigned char next = s[at + seen];
            const unsigned char lo = seen == 1 ? low : 0x80;
            const unsigned char hi = seen == 1 ? high : 0xBF;
            if (next < lo || next > hi) break;
            ++seen;
        }
        if (seen == length) {
            at += length;
            continue;
        }
        if (at + seen == size && !last) break;  // may still be completed by the next piece
        flush(at);
        out += kReplacement;
        at += seen;
        clean_from = at;
    }
    flush(at);
    return at;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    decode_utf8(bytes, true, out);
    return out;
}

std::string take_utf8(std::string& pending, bool last) {
    std::string out;
    pending.erase(0, decode_utf8(pending, last, out));
    return out;
}

}  // namespace vt::core
