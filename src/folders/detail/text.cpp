/*
 * Applies the text rules that the folder commands share: case mapping, word splitting, header
 * decoding and the check on new names. Case mapping handles ASCII directly and hands other text to
 * one shared ICU case map. Header values are decoded first and judged afterwards, so a name sent
 * in a header goes through header_text and then check_entry_name. Offsets and lengths are passed
 * to ICU as int32_t.
 */
#include "folders/detail/text.h"

#include "core/text.h"
#include "core/web.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace vt::folders::detail {
namespace {

// Decodes the code point at `i` of valid UTF-8 and advances `i`.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
    // U8_NEXT moves the offset past the whole sequence, so `i` must be below the text's size on
    // entry and lies on the next code point afterwards.
    UChar32 c;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT(s, at, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(at);
    return c;
}

// The case mapper of the root locale. ucasemap_utf8To* take it as const and may be called from
// several threads at once.
const UCaseMap* root_case_map() {
    // Opened on first use, once even if several threads arrive together. The deleter is ICU's own,
    // since a map from ucasemap_open must be released by ucasemap_close.
    static const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(ucasemap_open("", 0, &status),
                                                              ucasemap_close);
    }();
    return map.get();
}

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Mapping can lengthen text. Ten U+0390 take 20 bytes and get a 28-byte buffer, but their upper
// case needs 60; ICU then reports 60 and the second attempt has exactly that room. Any other ICU
// failure returns the text unchanged.
std::string map_case(std::string_view text, CaseFn fn) {
    std::string out(text.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = fn(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                             text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(text);
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_white_space(UChar32 c) {
    return core::is_unicode_white_space(char32_t(c));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // utf8_lossy alters only invalid sequences, so equality means there were none; a genuine
    // U+FFFD in the input still counts as valid.
    return core::utf8_lossy(bytes) == bytes;
}

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    return map_case(text, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return out;
    }
    return map_case(text, ucasemap_utf8ToUpper);
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        // The offset before decoding is where a word ends. In " ab c" the word starts at 1, the
        // space at 3 yields "ab", and "c" is added after the loop because no white space follows
        // it.
        const std::size_t at = i;
        if (is_white_space(next_code_point(text, i))) {
            if (start != std::string_view::npos) words.emplace_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) words.emplace_back(text.substr(start));
    return words;
}

std::size_t count_code_points(std::string_view text) {
    // Counts the bytes that are not continuation bytes (10xxxxxx): "é" is C3 A9 and counts once.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> header_text(const bridge::RawBody& raw, std::string_view name) {
    for (const auto& [key, value] : raw.headers) {
        if (!core::iequals(key, name)) continue;
        // Tested before decoding, so other characters must come percent-encoded: "caf%C3%A9" gives
        // "café". The decoded text may still hold "/" or control characters, which callers have to
        // check.
        const bool visible = std::ranges::all_of(value, [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b == '\t' || (b >= 0x20 && b <= 0x7E);
        });
        if (!visible) return std::nullopt;
        return core::utf8_lossy(core::percent_decode_lenient(value));
    }
    return std::nullopt;
}

core::Result<std::string> check_entry_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    // Trimming comes first, so " .. " is refused too. The explicit length 3 keeps the NUL in the
    // search set. The limit counts bytes: 121 times "é" is 242 and too long.
    const bool refused =
        trimmed.empty() || trimmed == "." || trimmed == ".." ||
        trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        trimmed.size() > kMaxNameBytes;
    if (refused) return core::fail(std::string(kNameRefused));
    return std::string(trimmed);
}

}  // namespace vt::folders::detail
