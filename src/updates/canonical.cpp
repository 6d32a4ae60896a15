/*
 * Turns JSON text into a value and a value into one canonical text, so that inputs differing only
 * in spacing or member order come out as the same bytes. read_json drives Boost.JSON's push
 * parser, whose events are collected on a value stack; canonical_json walks the finished value
 * recursively and appends to a single string. Reading is strict and refuses repeated keys and
 * trailing text. Integers and doubles stay apart on the way through: 1 is written as 1, but 1.0 as
 * 1.0.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "core/json.h"
#include "updates/release.h"

namespace vt::updates {
namespace {

// Builds the value as Boost.JSON's own parser does, except that doubles are read from their text
// with std::from_chars (correctly rounded; Boost 1.81's own reading may be off by one unit in the
// last place, and the canonical form must be what any other reader of the same text writes).
class PreciseHandler {
public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    // The stack must hold exactly one finished value; read_json gets here only after done() has
    // answered true.
    json::value release() { return stack_.release(); }

    bool on_document_begin(json::error_code&) {
        stack_.reset();
        return true;
    }
    bool on_document_end(json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        stack_.push_array(n);
        return true;
    }
    bool on_object_begin(json::error_code&) {
        // Each open object gets a set of its own, so {"a":{"a":1}} is accepted while {"a":1,"a":2}
        // is refused.
        keys_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code&) {
        keys_.pop_back();
        stack_.push_object(n);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        stack_.push_string(s);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        // A key is collected twice: on the stack for the value, and here because the repeat check
        // needs it whole.
        key_.append(s.data(), s.size());
        stack_.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        key_.append(s.data(), s.size());
        const bool repeated = !keys_.back().insert(std::move(key_)).second;
        key_.clear();
        if (repeated) {
            // Setting ec and returning false stops the parser. read_json turns every error into
            // nullopt, so its callers do not see which code was chosen.
            ec = json::error::syntax;
            return false;
        }
        stack_.push_key(s);
        return true;
    }
    bool on_number_part(json::string_view s, json::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
        // Text gathered by on_number_part is not needed for an integer, but left in place it would
        // lead the digits of the next double.
        number_.clear();
        stack_.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
        number_.clear();
        stack_.push_uint64(u);
        return true;
    }
    bool on_double(double, json::string_view s, json::error_code& ec) {
        number_.append(s.data(), s.size());
        double d = 0;
        const char* first = number_.data();
        const char* last = first + number_.size();
        const auto [end, error] = std::from_chars(first, last, d);
        number_.clear();
        // The whole text must be used and the value must fit: 1e999 is refused here rather than
        // becoming infinity.
        if (error != std::errc{} || end != last) {
            ec = json::error::exponent_overflow;
            return false;
        }
        stack_.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        stack_.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&) {
        stack_.push_null();
        return true;
    }
    // The default parse options that read_json uses do not allow comments; the parser requires
    // these two functions of its handler all the same.
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    json::value_stack stack_;
    std::string number_;
    std::string key_;
    // The keys seen so far in each object being read, innermost last.
    std::vector<std::set<std::string>> keys_;
};

std::string_view text_of(json::string_view s) {
    return {s.data(), s.size()};
}

// A finite double as JavaScript's Number.prototype.toString writes it, with the exponent's "+"
// dropped and ".0" added where the text would read as an integer.
void write_double(double value, std::string& out) {
    // Negative zero does not compare below zero, so the sign test further down would miss it;
    // signbit sees it.
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    if (value < 0) {
        out += '-';
        value = -value;
    }
    // The shortest digits that read back to the value, in scientific form: d[.ddd]e(+|-)xx.
    char buffer[64];
    const char* const end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    std::erase(digits, '.');
    int exponent = 0;
    // from_chars takes a minus but no plus, so a plus is stepped over: "1.5e+02" is read from
    // "02", "1.5e-07" from "-07".
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // the decimal point sits after n digits
    // 150 has the digits 15 and n = 3, so one zero is added: 150.0. 1e20 (n = 21) is the last
    // power of ten written out in full.
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        // 12.5 has the digits 125 and n = 2, which puts the point after 12.
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.00125 has the digits 125 and n = -2, so two zeros follow the point. The smallest power
        // of ten written this way is 0.000001, with n = -5.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // 1.5e-07 has the digits 15 and n = -6, and becomes 1.5e-7: to_string drops the exponent's
        // zero padding.
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(n - 1);
    }
}

void write(const json::value& value, std::string& out) {
    switch (value.kind()) {
        case json::kind::null:
            out += "null";
            break;
        case json::kind::bool_:
            out += value.get_bool() ? "true" : "false";
            break;
        case json::kind::int64:
            out += std::to_string(value.get_int64());
            break;
        case json::kind::uint64:
            out += std::to_string(value.get_uint64());
            break;
        case json::kind::double_:
            write_double(value.get_double(), out);
            break;
        case json::kind::string:
            core::append_json_string(out, text_of(value.get_string()));
            break;
        case json::kind::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_array()) {
                if (!first) out += ',';
                first = false;
                write(element, out);
            }
            out += ']';
            break;
        }
        case json::kind::object: {
            // std::string_view compares as unsigned char: byte order, a prefix first.
            std::vector<const json::key_value_pair*> members;
            // Sorting pointers leaves the value unchanged and uncopied. "Z" comes before "a", and
            // "a" before "ab".
            for (const auto& member : value.get_object()) members.push_back(&member);
            std::ranges::sort(members, {},
                              [](const json::key_value_pair* m) { return text_of(m->key()); });
            out += '{';
            bool first = true;
            for (const auto* member : members) {
                if (!first) out += ',';
                first = false;
                core::append_json_string(out, text_of(member->key()));
                out += ':';
                write(member->value(), out);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

std::optional<json::value> read_json(std::string_view text) {
    json::basic_parser<PreciseHandler> parser{json::parse_options{}};
    json::error_code ec;
    // The false says that no more text follows, so a number at the very end, such as a bare 12,
    // counts as complete.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    // write_some stops after the first complete value without an error, so the count is what
    // catches further text, as in "{} x".
    if (ec || used != text.size() || !parser.done()) return std::nullopt;
    return parser.handler().release();
}

std::string canonical_json(const json::value& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace vt::updates
