// The WHATWG URL Standard's basic URL parser (without state override) and URL serializer.
//
// The parser is the standard's state machine, state by state, with the standard's names, so
// that each step can be read against the text. It walks UTF-8 bytes rather than code points:
// every byte of a non-ASCII code point lies in every percent-encode set and never equals one of
// the ASCII characters the states look for, so byte steps give the same result, and a pointer
// moved back "by the buffer's length" moves back by the same number of bytes it moved forward.
// Validation errors that do not end the parse are not reported.

#include "core/url.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>

#include <unicode/uidna.h>

namespace vt::core {
namespace {

// Lies outside 0 to 255, the range in which real bytes are handed about, so one int can carry
// either a byte or the end of the input, and the end is never mistaken for a NUL or for 0xFF.
constexpr int kEof = -1;

// Takes an int so that kEof can be passed and answers false. A non-ASCII byte held in a signed
// char is negative and matches neither range.
bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Precondition: c has passed is_ascii_hex_digit. Whatever fails the first two tests is taken for a
// capital, so 'F' gives 15 but any other character gives a meaningless number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The parameter must be unsigned: as signed chars, bytes from 0x80 up would be negative, count as
// controls, and non-ASCII text would be trimmed off the ends of the input.
bool is_c0_control_or_space(unsigned char c) {
    return c <= 0x20;
}
// run() removes these wherever they stand in the input, while other controls and spaces go only
// from its two ends.
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// ---- Percent-encode sets ------------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

using ByteTable = std::array<bool, 256>;

// Each set is the C0 control set plus its own characters. Only Component adds "%", so under the
// other sets an escape already in the input, such as "%41", passes through and is not escaped a
// second time.
constexpr ByteTable make_set(EncodeSet set) {
    ByteTable t{};
    // The upper half is marked too, so a multi-byte character becomes one escape per byte: U+00E9
    // is the bytes C3 A9 and comes out as "%C3%A9".
    for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c > 0x7e;  // the C0 control set
    auto add = [&t](std::string_view chars) {
        for (char c : chars) t[static_cast<unsigned char>(c)] = true;
    };
    switch (set) {
        case EncodeSet::C0Control:
            break;
        case EncodeSet::Fragment:
            add(" \"<>`");
            break;
        case EncodeSet::Query:
            add(" \"#<>");
            break;
        case EncodeSet::SpecialQuery:
            add(" \"#<>'");
            break;
        case EncodeSet::Path:
            add(" \"#<>?^`{}");
            break;
        case EncodeSet::Userinfo:
            add(" \"#<>?^`{}/:;=@[\\]|");
            break;
        case EncodeSet::Component:
            add(" \"#<>?^`{}/:;=@[\\]|$%&+,");
            break;
    }
    return t;
}

// append_encoded indexes this array by the enum's numeric value, so the entries must stand in the
// order in which EncodeSet declares them. A set inserted in one place only would shift the others
// onto wrong tables.
constexpr std::array<ByteTable, 7> kSets = {
    make_set(EncodeSet::C0Control),    make_set(EncodeSet::Fragment), make_set(EncodeSet::Query),
    make_set(EncodeSet::SpecialQuery), make_set(EncodeSet::Path),     make_set(EncodeSet::Userinfo),
    make_set(EncodeSet::Component),
};

// Appends the byte as it is, or as "%" and two capital hex digits when the set holds it: a
// quotation mark, 0x22, becomes "%22" under Path.
void append_encoded(std::string& out, char c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    if (!kSets[static_cast<std::size_t>(set)][byte]) {
        out.push_back(c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xf]);
}

// Never fails: a "%" without two hex digits after it is copied as it stands, so "100%" stays
// "100%". The result is raw bytes that may include controls or ill-formed UTF-8, so parse_host
// checks it afterwards.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out.push_back(
                static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            // Skipping both digits means decoded output is not read again: "%2541" gives "%41",
            // not "A".
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

// ---- Hosts ----------------------------------------------------------------------------------

bool is_forbidden_host_code_point(char c) {
    // The length is spelled out because the text begins with a NUL; a constructor that looks for
    // the terminator would see an empty list.
    static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
    return kForbidden.find(c) != std::string_view::npos;
}

// Stricter than the host test by the remaining controls, DEL and "%". An opaque host keeps its
// escapes, so "%" is legal there, but a domain has already been decoded and a "%" left in it is
// refused.
bool is_forbidden_domain_code_point(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1f || c == '%' || byte == 0x7f;
}

// Takes the text between the brackets. Pieces are stored from the left as they are read,
// `compress` remembers the index that follows "::", and the pieces after it are moved to the right
// end once the count is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t pointer = 0;
    auto c = [&]() -> int {
        return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : kEof;
    };
    auto remaining_starts_with = [&](char ch) {
        return pointer + 1 < input.size() && input[pointer + 1] == ch;
    };

    // A leading colon is legal only as part of "::". The empty piece before it is counted, so
    // address[0] stays zero and compress becomes 1.
    if (c() == ':') {
        if (!remaining_starts_with(':')) return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (c() != kEof) {
        // Guards the writes below: with eight pieces filled, more text would store past the array.
        if (piece_index == 8) return std::nullopt;
        // The colon after a piece is consumed along with that piece, so a colon seen here is the
        // second one of "::". Another "::" is refused, because the number of zeros each stands for
        // could not be told.
        if (c() == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Four digits at most keep the value within 16 bits. A fifth digit is left for the tests
        // below, which refuse it.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            if (length == 0) return std::nullopt;
            pointer -= static_cast<std::size_t>(length);
            // The IPv4 tail fills two pieces, so index 6 is the last at which it can begin.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c() != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (!is_ascii_digit(c())) return std::nullopt;
                while (is_ascii_digit(c())) {
                    const unsigned number = static_cast<unsigned>(c() - '0');
                    // The empty optional tells "no digit yet" from a zero already read, so "0" is
                    // accepted while "01" is refused.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                // Two numbers share one piece: for 192.168 the piece becomes 0xC0, then 0xC0 *
                // 0x100 + 168 = 0xC0A8. The index therefore moves on only after the second and
                // fourth number.
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (c() == ':') {
            ++pointer;
            // Refuses a single colon at the end, as in "1:". In "1::" another colon follows, and
            // the loop takes it as the compression.
            if (c() == kEof) return std::nullopt;
        } else if (c() != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces after "::" to the end, last one first. "1::2" arrives as 1 in piece 0 and 2
    // in piece 2, with compress 2 and piece_index 3; one swap puts the 2 into piece 7 and a zero
    // in its place. Without "::" exactly eight pieces are required.
    if (compress) {
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        // Jumps over a whole run of zeros, or over one non-zero piece. Without the second case j
        // would equal i and the loop would not advance.
        i = j == i ? i + 1 : j;
    }
    std::string output;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        // A piece before the run has already written its own ":", so one more completes "::"; at
        // the very start both are needed. 1:0:0:0:0:0:0:2 is written as "1:", ":" and "2".
        if (compress == i) {
            output += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // The largest piece, ffff, needs four digits, and to_chars writes no terminator, so the
        // buffer is always large enough.
        char digits[4];
        auto end = std::to_chars(digits, digits + 4, address[i], 16).ptr;
        output.append(digits, end);
        if (i != 7) output.push_back(':');
    }
    return output;
}

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 saturate,
// since every caller refuses them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is no number, which is how "1..2" is refused. A bare "0x" differs: it has lost
    // its prefix by the second empty test and counts as zero.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    std::uint64_t output = 0;
    // The digits are checked against the radix chosen above, so "08" fails: the leading zero made
    // it octal.
    for (char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix)
            digit = static_cast<unsigned>(c - '0');
        else
            return std::nullopt;
        // With output capped at 2^40, the next step stays below 2^45 even in base 16, so input of
        // any length cannot overflow. The cap is still above every limit parse_ipv4 compares with.
        output = std::min<std::uint64_t>(output * radix + digit, std::uint64_t{1} << 40);
    }
    return output;
}

// Splits on "." into at most `max` parts; false when there are more.
template <std::size_t N>
bool split_dots(std::string_view input, std::array<std::string_view, N>& parts,
                std::size_t& count) {
    // The parts are views into the caller's text and may be empty. The count is tested before each
    // store, so a part too many is refused instead of written past the array.
    count = 0;
    for (;;) {
        const auto dot = input.find('.');
        if (count == N) return false;
        parts[count++] = input.substr(0, dot);
        if (dot == std::string_view::npos) return true;
        input.remove_prefix(dot + 1);
    }
}

// Decides whether the host has to be an IPv4 address. Once this answers true, parse_host fails the
// host if parse_ipv4 does, rather than taking it as a name. One trailing dot is ignored.
bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) return false;  // the input was "." alone: one part, empty
    }
    const auto dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // A run of digits counts even where the number parser would refuse it: "a.09" is not valid
    // octal, yet it is treated as a number here and so ends up refused, not accepted as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, each decimal, octal or hexadecimal, and answers the address with its
// first byte highest.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    if (!split_dots(input, parts, count)) return std::nullopt;
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        auto n = parse_ipv4_number(parts[i]);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t ipv4 = numbers[count - 1];
    // The earlier parts take the high bytes in order: "127.1" gives 1 + (127 << 24) = 0x7F000001,
    // which is 127.0.0.1. The limits checked above keep the sum within 32 bits.
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// The host of a URL whose scheme is not special. It is neither decoded nor lower-cased; only
// controls and non-ASCII bytes are escaped. Empty input is a valid host of kind Empty, not a
// failure.
std::optional<UrlHost> parse_opaque_host(std::string_view input) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) return std::nullopt;
    UrlHost host;
    for (char c : input) append_encoded(host.domain, c, EncodeSet::C0Control);
    host.kind = host.domain.empty() ? HostKind::Empty : HostKind::Opaque;
    return host;
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: ICU's UTS #46 objects are immutable once open and safe to
// share between threads.
const UIDNA* uts46() {
    // Initialised on the first call, and the language makes that happen once even when threads
    // race. A failed open is remembered as null, after which idna_to_ascii refuses each name it is
    // given.
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? opened : nullptr);
    }();
    return idna.get();
}

// Turns a UTF-8 domain into its ASCII form with "xn--" labels. The first attempt uses a guessed
// buffer size; a second is made only when ICU reports that the result did not fit.
std::optional<std::string> idna_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (!idna) return std::nullopt;
    // Hyphen places and DNS lengths are checked only by strict conformance checkers.
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string result(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
            static_cast<int32_t>(result.size()), &info, &status);
        // On overflow ICU answers the length it needs, so the second attempt has room. Status and
        // info are made anew in each round, because ICU functions do nothing when they are handed
        // a status that already holds a failure.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            result.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        // Both must be looked at: ICU reports a badly formed name through info.errors while status
        // still says success.
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
        result.resize(static_cast<std::size_t>(length));
        return result;
    }
    return std::nullopt;
}

// Domain to ASCII on a domain the caller gives up, so that the common ASCII name is lower-cased
// where it lies.
std::optional<std::string> owned_domain_to_ascii(std::string domain) {
    // ASCII names are only lower-cased: even "xn--" labels are kept as written, as browsers
    // keep them.
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The string is moved only in the ASCII branch; the other branch reads it in place. After this
    // line `domain` must not be used.
    auto result = ascii ? std::optional<std::string>(std::move(domain)) : idna_to_ascii(domain);
    // A name can vanish in the mapping: a lone soft hyphen is dropped by UTS #46 and leaves
    // nothing. Empty label errors are ignored during conversion, so this test is what refuses such
    // a name.
    if (!result || result->empty()) return std::nullopt;
    if (ascii) std::transform(result->begin(), result->end(), result->begin(), to_lower);
    return result;
}

}  // namespace

// Works on a copy. Percent-decoding and the search for forbidden characters are left to parse_host
// and do not happen here.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    return owned_domain_to_ascii(std::string(domain));
}

// Brackets are looked at first, for opaque hosts too. A domain then goes through a fixed order:
// percent-decoding, conversion to ASCII, the search for forbidden characters, and last the test
// for an IPv4 address.
std::optional<UrlHost> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        UrlHost host;
        host.kind = HostKind::Ipv6;
        host.ipv6 = *address;
        return host;
    }
    if (opaque) return parse_opaque_host(input);
    auto ascii_domain = owned_domain_to_ascii(percent_decode(input));
    if (!ascii_domain) return std::nullopt;
    // Has to come after decoding and conversion, since either can bring such characters in:
    // "a%2Fb" decodes to "a/b", and its slash would end the host early if the serialized URL were
    // parsed again.
    if (std::any_of(ascii_domain->begin(), ascii_domain->end(), is_forbidden_domain_code_point))
        return std::nullopt;
    UrlHost host;
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address) return std::nullopt;
        host.kind = HostKind::Ipv4;
        host.ipv4 = *address;
        return host;
    }
    host.kind = HostKind::Domain;
    host.domain = std::move(*ascii_domain);
    return host;
}

// Writes the parsed value, not the text it came from, so an IPv4 host appears as four decimal
// numbers however it was typed.
std::string UrlHost::serialize() const {
    switch (kind) {
        case HostKind::Ipv4: {
            std::string out;
            for (int shift = 24; shift >= 0; shift -= 8) {
                out += std::to_string((ipv4 >> shift) & 0xff);
                if (shift != 0) out.push_back('.');
            }
            return out;
        }
        // The brackets keep the colons of the address apart from the one that introduces a port.
        case HostKind::Ipv6:
            return "[" + serialize_ipv6(ipv6) + "]";
        case HostKind::Domain:
        case HostKind::Opaque:
            return domain;
        case HostKind::Empty:
            break;
    }
    return {};
}

// port_state drops a port equal to this one. "file" is a special scheme without a default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

namespace {

// What this answers steers much of the parser: whether "\" counts as a slash, whether the host is
// a domain or opaque, whether an empty host is refused and which set the query is encoded with.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// ---- Paths ----------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    // The "|" form is accepted on input; path_state rewrites it to ":" when it stores the segment.
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter must make up a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is lower-cased, so `b` must already be in lower case, as the literals passed below are.
bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return to_lower(x) == y; });
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || iequals_ascii(s, "%2e");
}

// The escaped spellings must be known here because path encoding leaves "%" alone: "%2E." reaches
// path_state as typed, and if it were not taken for ".." it would be stored as an ordinary
// segment.
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") ||
           iequals_ascii(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

// ---- The basic URL parser -------------------------------------------------------------------

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// One object serves one parse. Each state handles the byte at pointer_, and run() then moves one
// forward; a state that wants the same byte read by the next state therefore steps back by one,
// and one that has used the next byte too steps ahead. The input and the base are only referred
// to, so both must outlive run().
class Parser {
public:
    Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    std::optional<Url> run();

private:
    // The code point at `pointer_` (a byte here), or kEof past the end.
    int c() const {
        return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size()
                   ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                   : kEof;
    }
    std::string_view remaining() const {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() ? input_.substr(next) : std::string_view{};
    }
    bool remaining_starts_with(char ch) const {
        const auto r = remaining();
        return !r.empty() && r.front() == ch;
    }
    // c is "/", or "\" in a special URL: both end a path segment there.
    bool is_slash(int ch) const { return ch == '/' || (special_ && ch == '\\'); }
    // The one way to set the scheme: special_ is worked out from it here, and assigning
    // url_.scheme alone would leave the later states going by the old value.
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    void copy_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    // One step of the state machine each; false when the URL is invalid.
    bool step();  // runs the state in state_
    bool scheme_start_state();
    bool scheme_state();
    bool no_scheme_state();
    bool special_relative_or_authority_state();
    bool path_or_authority_state();
    bool relative_state();
    bool relative_slash_state();
    bool special_authority_slashes_state();
    bool special_authority_ignore_slashes_state();
    bool authority_state();
    bool host_state();
    bool port_state();
    bool file_state();
    bool file_slash_state();
    bool file_host_state();
    bool path_start_state();
    bool path_state();
    bool opaque_path_state();
    bool query_state();
    bool fragment_state();

    std::string storage_;  // the input without tabs and newlines, when it had any
    // Views either the caller's text or storage_. A copy of the parser would still view the
    // storage_ of the object it was copied from.
    std::string_view input_;
    // Null when there is no base. The relative states use it unchecked, relying on no_scheme_state
    // and scheme_state to enter them only with a base.
    const Url* base_;
    Url url_;
    bool special_ = false;
    State state_ = State::SchemeStart;
    // Text of the component being read. States hand it on empty, with two exceptions:
    // scheme_start_state passes on the first letter and file_host_state a drive letter.
    std::string buffer_;
    // inside_brackets_ keeps the colons of "[::1]" from starting a port. password_token_seen_
    // stays set across a further "@", so the text before that one joins the password.
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    // Signed because states step back from the first byte: -1 means that run() is about to move to
    // the start.
    std::ptrdiff_t pointer_ = 0;
};

bool Parser::step() {
    switch (state_) {
        case State::SchemeStart:
            return scheme_start_state();
        case State::Scheme:
            return scheme_state();
        case State::NoScheme:
            return no_scheme_state();
        case State::SpecialRelativeOrAuthority:
            return special_relative_or_authority_state();
        case State::PathOrAuthority:
            return path_or_authority_state();
        case State::Relative:
            return relative_state();
        case State::RelativeSlash:
            return relative_slash_state();
        case State::SpecialAuthoritySlashes:
            return special_authority_slashes_state();
        case State::SpecialAuthorityIgnoreSlashes:
            return special_authority_ignore_slashes_state();
        case State::Authority:
            return authority_state();
        case State::Host:
            return host_state();
        case State::Port:
            return port_state();
        case State::File:
            return file_state();
        case State::FileSlash:
            return file_slash_state();
        case State::FileHost:
            return file_host_state();
        case State::PathStart:
            return path_start_state();
        case State::Path:
            return path_state();
        case State::OpaquePath:
            return opaque_path_state();
        case State::Query:
            return query_state();
        case State::Fragment:
            return fragment_state();
    }
    return false;
}

std::optional<Url> Parser::run() {
    while (!input_.empty() && is_c0_control_or_space(static_cast<unsigned char>(input_.front())))
        input_.remove_prefix(1);
    while (!input_.empty() && is_c0_control_or_space(static_cast<unsigned char>(input_.back())))
        input_.remove_suffix(1);
    // The text is copied only when something has to be removed. From here on input_ holds no tab
    // or line break, so the states need not expect one.
    if (std::any_of(input_.begin(), input_.end(), is_tab_or_newline)) {
        storage_.reserve(input_.size());
        for (char ch : input_)
            if (!is_tab_or_newline(ch)) storage_.push_back(ch);
        input_ = storage_;
    }

    for (;;) {
        if (!step()) return std::nullopt;
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        ++pointer_;
    }
    return std::move(url_);
}

bool Parser::scheme_start_state() {
    if (is_ascii_alpha(c())) {
        buffer_.push_back(to_lower(static_cast<char>(c())));
        state_ = State::Scheme;
    } else {
        state_ = State::NoScheme;
        --pointer_;
    }
    return true;
}

bool Parser::scheme_state() {
    const int ch = c();
    if (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.') {
        buffer_.push_back(to_lower(static_cast<char>(ch)));
    } else if (ch == ':') {
        // The scheme has been lower-cased letter by letter, so the comparisons that follow can be
        // exact. The clear() is needed because a moved-from string has no specified content.
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme == "file") {
            state_ = State::File;
        } else if (special_ && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
        } else if (special_) {
            state_ = State::SpecialAuthoritySlashes;
        } else if (remaining_starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++pointer_;
        } else {
            // No slash follows the colon, so the rest, as in "mailto:a@b", is kept as one text and
            // never split into segments.
            url_.opaque_path = true;
            state_ = State::OpaquePath;
        }
    } else {
        // Not a scheme after all: start over as a relative reference.
        buffer_.clear();
        state_ = State::NoScheme;
        // run() adds one, so reading starts again at the first byte. "a/b" gets here at its "/",
        // after "a" had been gathered as a possible scheme.
        pointer_ = -1;
    }
    return true;
}

bool Parser::no_scheme_state() {
    // A relative reference needs a base, and fails here without one. A base with an opaque path
    // has no segments to resolve against, so only a reference that begins with "#" can be combined
    // with it.
    if (!base_ || (base_->opaque_path && c() != '#')) return false;
    if (base_->opaque_path && c() == '#') {
        set_scheme(base_->scheme);
        url_.opaque_path = true;
        url_.opaque = base_->opaque;
        url_.query = base_->query;
        url_.fragment.emplace();
        state_ = State::Fragment;
    } else if (base_->scheme != "file") {
        state_ = State::Relative;
        --pointer_;
    } else {
        state_ = State::File;
        --pointer_;
    }
    return true;
}

bool Parser::special_relative_or_authority_state() {
    if (c() == '/' && remaining_starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
    } else {
        state_ = State::Relative;
        --pointer_;
    }
    return true;
}

bool Parser::path_or_authority_state() {
    if (c() == '/') {
        state_ = State::Authority;
    } else {
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::relative_state() {
    set_scheme(base_->scheme);
    const int ch = c();
    if (is_slash(ch)) {
        state_ = State::RelativeSlash;
        return true;
    }
    copy_base_authority();
    url_.path = base_->path;
    url_.query = base_->query;
    if (ch == '?') {
        url_.query.emplace();
        state_ = State::Query;
    } else if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
    } else if (ch != kEof) {
        url_.query.reset();
        shorten_path(url_);
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::relative_slash_state() {
    const int ch = c();
    if (special_ && (ch == '/' || ch == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (ch == '/') {
        state_ = State::Authority;
    } else {
        // A single slash, as in "/x", keeps the base's user, host and port and replaces the whole
        // path; a second slash would have begun a new authority.
        copy_base_authority();
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::special_authority_slashes_state() {
    if (c() == '/' && remaining_starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
    } else {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        --pointer_;
    }
    return true;
}

bool Parser::special_authority_ignore_slashes_state() {
    if (c() != '/' && c() != '\\') {
        state_ = State::Authority;
        --pointer_;
    }
    return true;
}

// Gathers text until it is known what it was: an "@" makes it credentials, while the end of the
// authority makes it host and port, which are then read again by host_state.
bool Parser::authority_state() {
    const int ch = c();
    if (ch == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char code_point : buffer_) {
            // Only the first colon separates name from password; later ones are encoded: "u:p:q@"
            // gives "u" and "p%3Aq".
            if (code_point == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, code_point,
                           EncodeSet::Userinfo);
        }
        buffer_.clear();
    } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
    } else {
        buffer_.push_back(static_cast<char>(ch));
    }
    return true;
}

bool Parser::host_state() {
    const int ch = c();
    if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        auto host = parse_host(buffer_, !special_);
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::Port;
    } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
        // The delimiter is left for path_start_state, which needs it to choose between path, query
        // and fragment.
        --pointer_;
        if (special_ && buffer_.empty()) return false;
        auto host = parse_host(buffer_, !special_);
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::PathStart;
    } else {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(ch));
    }
    return true;
}

bool Parser::port_state() {
    const int ch = c();
    if (is_ascii_digit(ch)) {
        buffer_.push_back(static_cast<char>(ch));
    } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
        if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer_) {
                port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                // Tested after every digit, so the value never gets above 655359 and a long row of
                // digits cannot wrap round to a valid port.
                if (port > 65535) return false;
            }
            if (default_port(url_.scheme) == port)
                url_.port.reset();
            else
                url_.port = static_cast<std::uint16_t>(port);
            buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
    } else {
        return false;
    }
    return true;
}

bool Parser::file_state() {
    // scheme_state has already set this, but a relative reference against a file base comes
    // through no_scheme_state, where no scheme has been set yet.
    set_scheme("file");
    url_.host.emplace();
    const int ch = c();
    if (ch == '/' || ch == '\\') {
        state_ = State::FileSlash;
    } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (ch == '?') {
            url_.query.emplace();
            state_ = State::Query;
        } else if (ch == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
        } else if (ch != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(
                    input_.substr(static_cast<std::size_t>(pointer_))))
                shorten_path(url_);
            else
                url_.path.clear();
            state_ = State::Path;
            --pointer_;
        }
    } else {
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::file_slash_state() {
    const int ch = c();
    if (ch == '/' || ch == '\\') {
        state_ = State::FileHost;
        return true;
    }
    if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        // At the end of the input pointer_ equals the size, and there is no rest to look at.
        const auto rest = pointer_ < static_cast<std::ptrdiff_t>(input_.size())
                              ? input_.substr(static_cast<std::size_t>(pointer_))
                              : std::string_view{};
        if (!starts_with_windows_drive_letter(rest) && !base_->path.empty() &&
            is_normalized_windows_drive_letter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
    }
    state_ = State::Path;
    --pointer_;
    return true;
}

bool Parser::file_host_state() {
    const int ch = c();
    if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        // Done before the branches because each of them leaves the delimiter to the next state.
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
            // "file://C:/": the drive letter is the first path segment; the path state goes on
            // with the buffer as it is.
            state_ = State::Path;
        } else if (buffer_.empty()) {
            url_.host.emplace();
            state_ = State::PathStart;
        } else {
            auto host = parse_host(buffer_, !special_);
            if (!host) return false;
            if (host->kind == HostKind::Domain && host->domain == "localhost") host.emplace();
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
        }
    } else {
        buffer_.push_back(static_cast<char>(ch));
    }
    return true;
}

bool Parser::path_start_state() {
    const int ch = c();
    if (special_) {
        state_ = State::Path;
        // A leading slash is used up here, since pathname() writes one before each segment;
        // another byte is read again as the start of the first segment.
        if (ch != '/' && ch != '\\') --pointer_;
    } else if (ch == '?') {
        url_.query.emplace();
        state_ = State::Query;
    } else if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
    } else if (ch != kEof) {
        state_ = State::Path;
        if (ch != '/') --pointer_;
    }
    return true;
}

// Gathers one segment, already encoded, and settles it at a slash, "?", "#" or the end. Empty
// segments count, so "/a//b" has three.
bool Parser::path_state() {
    const int ch = c();
    if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
        if (is_double_dot_segment(buffer_)) {
            shorten_path(url_);
            // Dots at the end name a folder and leave a trailing slash: "/a/b/.." becomes the
            // segments "a" and "", written "/a/". With a slash behind them the next segment
            // follows by itself, and nothing is added.
            if (!is_slash(ch)) url_.path.emplace_back();
        } else if (is_single_dot_segment(buffer_) && !is_slash(ch)) {
            url_.path.emplace_back();
        } else if (!is_single_dot_segment(buffer_)) {
            // Only the first segment of a file path can be a drive. Storing it as "C:" lets
            // shorten_path and later relative references recognise it by its one normal form.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
                buffer_[1] = ':';
            url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (ch == '?') {
            url_.query.emplace();
            state_ = State::Query;
        } else if (ch == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
        }
    } else {
        append_encoded(buffer_, static_cast<char>(ch), EncodeSet::Path);
    }
    return true;
}

bool Parser::opaque_path_state() {
    const int ch = c();
    if (ch == '?') {
        url_.query.emplace();
        state_ = State::Query;
    } else if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
    } else if (ch == ' ') {
        // A space before "?" or "#" is encoded so that the path cannot end in a space that a
        // later serialization without query and fragment would lose.
        const auto r = remaining();
        url_.opaque += !r.empty() && (r.front() == '?' || r.front() == '#') ? "%20" : " ";
    } else if (ch != kEof) {
        // Only controls and non-ASCII bytes are escaped, so quotation marks and slashes stay as
        // typed.
        append_encoded(url_.opaque, static_cast<char>(ch), EncodeSet::C0Control);
    }
    return true;
}

bool Parser::query_state() {
    // UTF-8 is the only encoding here, so each byte is encoded as it comes rather than buffered.
    const int ch = c();
    if (ch == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
    } else if (ch != kEof) {
        // The query was made present by the state that switched here, so it may be dereferenced.
        // The sets differ in the apostrophe: "?it's" becomes "it%27s" under http and stays
        // unchanged under other schemes.
        append_encoded(*url_.query, static_cast<char>(ch),
                       special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    return true;
}

bool Parser::fragment_state() {
    // Runs to the end of the input: no byte ends a fragment, and a further "#" is kept as it is.
    if (c() != kEof) append_encoded(*url_.fragment, static_cast<char>(c()), EncodeSet::Fragment);
    return true;
}

}  // namespace

// `base` may be null, and then only input with a scheme of its own succeeds. It is read during the
// call alone.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
    return Parser(input, base).run();
}

// ---- Serializing ----------------------------------------------------------------------------

bool Url::special() const {
    return is_special_scheme(scheme);
}

// A slash goes before each segment, so "a" and "" give "/a/", and an empty path gives an empty
// text.
std::string Url::pathname() const {
    if (opaque_path) return opaque;
    std::string out;
    for (const auto& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// The parts were encoded while parsing, so they are only joined here; encoding them again could
// change them.
std::string Url::href() const {
    std::string output = scheme;
    output.push_back(':');
    if (host) {
        output += "//";
        if (!username.empty() || !password.empty()) {
            output += username;
            if (!password.empty()) {
                output.push_back(':');
                output += password;
            }
            output.push_back('@');
        }
        output += host->serialize();
        if (port) {
            output.push_back(':');
            output += std::to_string(*port);
        }
    }
    // "web+demo:/.//not-a-host/": without "/." the empty first segment would read as a host.
    if (!host && !opaque_path && path.size() > 1 && path[0].empty()) output += "/.";
    output += pathname();
    // A query that is present but empty keeps its "?" here, whereas search() answers an empty text
    // for it; fragment and hash() differ in the same way.
    if (query) {
        output.push_back('?');
        output += *query;
    }
    if (fragment) {
        output.push_back('#');
        output += *fragment;
    }
    return output;
}

std::string Url::search() const {
    return query && !query->empty() ? "?" + *query : "";
}

std::string Url::hash() const {
    return fragment && !fragment->empty() ? "#" + *fragment : "";
}

std::string Url::hostname() const {
    return host ? host->serialize() : "";
}

// The port appears only when it is not the scheme's default, as port_state has left that one out.
std::string Url::host_text() const {
    if (!host) return "";
    if (!port) return host->serialize();
    return host->serialize() + ":" + std::to_string(*port);
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // A blob URL's origin is that of the URL in its path, when that is http(s).
        auto inner = parse_url(pathname());
        // The inner URL is http or https, so the nested call cannot come back to this branch and
        // goes only one level deep.
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        std::string out = scheme + "://" + hostname();
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    // The word "null" is the answer for "file" and for schemes not listed above, so two such URLs
    // give equal texts without sharing an origin.
    return "null";
}

}  // namespace vt::core
