/*
 * Turns a page's payload into checked arguments, or into the text that says why it can't.
 * decode_args walks the signature's parameters, hands each present value to check, and wraps a
 * returned fault with the key and command name. check picks its rule by declared type and builds
 * its text from describe and expected_name, so faults reported through check_value and
 * describe_value use the same words. Values are tested but not converted: one that passes is
 * copied as it arrived.
 */
#include "bridge/call.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>

namespace vt::bridge {
namespace {

// The decoder's own words for the value it met, in the style of serde's messages.
std::string describe(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null:
            return "null";
        case json::kind::bool_:
            return v.get_bool() ? "boolean `true`" : "boolean `false`";
        case json::kind::int64:
            return "integer `" + std::to_string(v.get_int64()) + "`";
        case json::kind::uint64:
            return "integer `" + std::to_string(v.get_uint64()) + "`";
        case json::kind::double_: {
            char buffer[64];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, v.get_double()).ptr;
            std::string text(buffer, end);
            // to_chars writes the shortest form, so 3.0 comes out as "3" and gets ".0" back, to
            // read as a float and not an integer. The "e" spares exponents such as 1e+30, the "n"
            // spares inf and nan.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case json::kind::string:
            return "string " + json::serialize(v);
        case json::kind::array:
            return "sequence";
        case json::kind::object:
            return "map";
    }
    return "value";
}

std::string expected_name(ArgType t) {
    switch (t) {
        case ArgType::String:
            return "a string";
        case ArgType::Bool:
            return "a boolean";
        case ArgType::U16:
            return "u16";
        case ArgType::U32:
            return "u32";
        case ArgType::U64:
            return "u64";
        // Shares its wording with U64, although check also lets 3.0 through for Whole.
        case ArgType::Whole:
            return "u64";
        case ArgType::Number:
            return "f64";
        case ArgType::Object:
            return "a map";
        case ArgType::Any:
            return "any value";
        case ArgType::Channel:
            return "a channel";
    }
    return "a value";
}

// Meant for the integer types; U64 takes the default branch.
std::uint64_t max_of(ArgType t) {
    switch (t) {
        case ArgType::U16:
            return std::numeric_limits<std::uint16_t>::max();
        case ArgType::U32:
            return std::numeric_limits<std::uint32_t>::max();
        default:
            return std::numeric_limits<std::uint64_t>::max();
    }
}

// Empty when the value fits the type, else the decoder's description of the fault.
std::optional<std::string> check(ArgType type, const json::value& v) {
    // A lambda, so the text is built only once a value has failed.
    const auto invalid_type = [&] {
        return "invalid type: " + describe(v) + ", expected " + expected_name(type);
    };
    switch (type) {
        case ArgType::String:
            if (!v.is_string()) return invalid_type();
            return std::nullopt;
        case ArgType::Bool:
            if (!v.is_bool()) return invalid_type();
            return std::nullopt;
        case ArgType::U16:
        case ArgType::U32:
        case ArgType::U64: {
            const auto invalid_value = [&] {
                return "invalid value: " + describe(v) + ", expected " + expected_name(type);
            };
            if (v.is_int64()) {
                // The sign must be tested before the cast below: -1 would wrap to the largest
                // 64-bit value, which is within the U64 limit. For U16, 70000 exceeds 65535 and
                // gives "invalid value: integer `70000`, expected u16".
                if (v.get_int64() < 0) return invalid_value();
                if (std::uint64_t(v.get_int64()) > max_of(type)) return invalid_value();
                return std::nullopt;
            }
            if (v.is_uint64()) {
                if (v.get_uint64() > max_of(type)) return invalid_value();
                return std::nullopt;
            }
            // Floats end here too, so 3.0 is refused for U32 as a wrong type, not as a wrong
            // value.
            return invalid_type();
        }
        case ArgType::Whole: {
            // A whole number written as a float ("3.0") counts; one with a fraction does not.
            const bool whole = (v.is_int64() && v.get_int64() >= 0) || v.is_uint64() ||
                               (v.is_double() && v.get_double() >= 0 &&
                                std::trunc(v.get_double()) == v.get_double());
            if (whole) return std::nullopt;
            // A number that fails, such as -1 or 2.5, is an invalid value; a string or map is an
            // invalid type.
            if (v.is_number())
                return "invalid value: " + describe(v) + ", expected " + expected_name(type);
            return invalid_type();
        }
        case ArgType::Number:
            if (!v.is_number()) return invalid_type();
            return std::nullopt;
        case ArgType::Object:
            if (!v.is_object()) return invalid_type();
            return std::nullopt;
        case ArgType::Any:
            return std::nullopt;
        // A channel is an object whose "$channel" is an integer from 0 to 4294967295. Other keys
        // in it are ignored, and an id out of range gives the same text as a missing one: "invalid
        // type: map, expected a channel".
        case ArgType::Channel: {
            const auto* obj = v.if_object();
            const json::value* id = obj ? obj->if_contains("$channel") : nullptr;
            if (!id || !(id->is_int64() || id->is_uint64())) return invalid_type();
            if (id->is_int64() && (id->get_int64() < 0 || id->get_int64() > 0xFFFFFFFFll))
                return invalid_type();
            if (id->is_uint64() && id->get_uint64() > 0xFFFFFFFFull) return invalid_type();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_value(ArgType type, const json::value& value) {
    return check(type, value);
}

std::string describe_value(const json::value& value) {
    return describe(value);
}

// Stops at the first fault, in the signature's parameter order. A raw body is moved out of `inv`,
// while JSON values are copied from it. Keys the signature doesn't declare are dropped without a
// fault.
core::Result<Args> decode_args(const Signature& sig, Invocation& inv, std::weak_ptr<Page> page) {
    // Gives `given` a valid target when there is no JSON object to read, so a raw call to a
    // command with a required key fails as missing that key.
    static const json::object kEmpty;
    std::optional<RawBody> raw;
    const json::object* given = &kEmpty;
    if (auto* body = std::get_if<RawBody>(&inv.payload)) {
        raw = std::move(*body);
    } else if (auto* obj = std::get<json::value>(inv.payload).if_object()) {
        given = obj;
    }
    // Arguments that are not an object at all decode as an empty object.

    json::object values;
    for (const Param& p : sig.params) {
        const json::value* v = given->if_contains(p.key);
        // Null counts as absent for an optional key, and for Any, where check would accept it. For
        // a required string it goes on to check and fails with "invalid type: null, expected a
        // string".
        const bool absent = !v || (v->is_null() && (p.optional || p.type == ArgType::Any));
        if (absent) {
            if (!p.optional) {
                return core::fail("command " + std::string(sig.name) + " missing required key " +
                                  std::string(p.key));
            }
            // Left out of `values`, so Args::find returns nullptr for it.
            continue;
        }
        if (auto fault = check(p.type, *v)) {
            return core::fail("invalid args `" + std::string(p.key) + "` for command `" +
                              std::string(sig.name) + "`: " + *fault);
        }
        values.emplace(p.key, *v);
    }
    return Args(std::move(values), std::move(raw), std::move(page));
}

}  // namespace vt::bridge
