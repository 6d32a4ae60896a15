#pragma once
// A record inside a command's arguments (a parameter the contract calls an object), read into a
// plain struct declared the same way as argument structs:
//
//   struct LocalRequest {
//       std::uint32_t id = 0;
//       std::optional<std::string> body;
//       bridge::StringPairs headers;  // absent: empty
//       static constexpr auto fields() { return std::tuple(bridge::field("id", &LocalRequest::id),
//                                                          ...); }
//   };
//   auto request = bridge::decode_record<LocalRequest>(args.request);
//
// Unknown keys are ignored; a missing key that is neither std::optional nor a list fails with
// "missing field `key`"; a value of the wrong type fails with the decoder's usual words. The
// command puts the text after "invalid args `request` for command `name`: ", as for its other
// arguments.

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/arguments.h"

namespace vt::bridge {

// A list of [name, value] pairs of strings, such as HTTP headers.
using StringPairs = std::vector<std::pair<std::string, std::string>>;

namespace detail {

template <class T>
core::Result<T> read_record_value(const json::value& v) {
    if constexpr (std::is_same_v<T, StringPairs>) {
        const auto* list = v.if_array();
        if (!list)
            return core::fail("invalid type: " + describe_value(v) + ", expected a sequence");
        StringPairs out;
        out.reserve(list->size());
        for (const auto& item : *list) {
            const auto* pair = item.if_array();
            if (!pair)
                return core::fail("invalid type: " + describe_value(item) +
                                  ", expected a tuple of size 2");
            if (pair->size() < 2)
                return core::fail("invalid length " + std::to_string(pair->size()) +
                                  ", expected a tuple of size 2");
            if (pair->size() > 2)
                return core::fail("invalid length " + std::to_string(pair->size()) +
                                  ", expected fewer elements in array");
            for (const auto& part : *pair) {
                if (auto fault = check_value(ArgType::String, part)) return core::fail(*fault);
            }
            out.emplace_back(std::string((*pair)[0].get_string()),
                             std::string((*pair)[1].get_string()));
        }
        return out;
    } else {
        if (auto fault = check_value(arg_kind<T>(), v)) return core::fail(*fault);
        return read<T>(v, Args{});
    }
}

}  // namespace detail

template <class R>
core::Result<R> decode_record(const json::object& object) {
    R out{};
    std::optional<std::string> fault;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (fault) return;
                    using T = std::remove_cvref_t<decltype(out.*(f.member))>;
                    const json::value* v = object.if_contains(f.key);
                    if constexpr (detail::Optional<T>::value) {
                        if (!v || v->is_null()) return;
                        auto got = detail::read_record_value<typename T::value_type>(*v);
                        if (!got)
                            fault = std::move(got.error().text);
                        else
                            out.*(f.member) = std::move(*got);
                    } else {
                        if (!v) {
                            if constexpr (!std::is_same_v<T, StringPairs>)
                                fault = "missing field `" + std::string(f.key) + "`";
                            return;
                        }
                        auto got = detail::read_record_value<T>(*v);
                        if (!got)
                            fault = std::move(got.error().text);
                        else
                            out.*(f.member) = std::move(*got);
                    }
                }(),
                ...);
        },
        R::fields());
    if (fault) return core::fail(std::move(*fault));
    return out;
}

}  // namespace vt::bridge
