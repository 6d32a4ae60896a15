#pragma once
// A command's arguments as a plain struct, declared beside its handler:
//
//   struct RenameArgs {
//       std::string path;
//       std::string name;
//       static constexpr auto fields() {
//           return std::tuple(bridge::field("path", &RenameArgs::path),
//                             bridge::field("name", &RenameArgs::name));
//       }
//   };
//   table.on_ui<"folder_rename", RenameArgs>([&](RenameArgs& args) { ... });
//
// The compiler checks the struct against the contract's entry for the command (the same keys in
// the same order, each of the matching type, std::optional exactly where the key is optional),
// and the bridge fills it from arguments already checked against that entry: a handler never
// meets a missing key or a value of the wrong type.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "bridge/call.h"
#include "bridge/signature.h"

namespace vt::bridge {

// A whole number >= 0; a float beyond the largest u64 counts as the largest.
struct Whole {
    std::uint64_t value = 0;
};

// For commands without parameters.
struct NoArgs {
    static constexpr auto fields() { return std::tuple<>(); }
};

template <class S, class T>
struct Field {
    std::string_view key;
    T S::*member;
};

template <class S, class T>
constexpr Field<S, T> field(std::string_view key, T S::*member) {
    return {key, member};
}

// A command's name as a template argument, so its contract entry is known when compiling.
template <std::size_t N>
struct CommandName {
    char text[N]{};
    consteval CommandName(const char (&name)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

template <class T>
inline constexpr bool kNoArgKind = false;

// The contract's kind for a field of C++ type T.
template <class T>
constexpr ArgType arg_kind() {
    if constexpr (std::is_same_v<T, std::string>)
        return ArgType::String;
    else if constexpr (std::is_same_v<T, bool>)
        return ArgType::Bool;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return ArgType::U16;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return ArgType::U32;
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return ArgType::U64;
    else if constexpr (std::is_same_v<T, Whole>)
        return ArgType::Whole;
    else if constexpr (std::is_same_v<T, double>)
        return ArgType::Number;
    else if constexpr (std::is_same_v<T, json::object>)
        return ArgType::Object;
    else if constexpr (std::is_same_v<T, json::value>)
        return ArgType::Any;
    else if constexpr (std::is_same_v<T, Channel>)
        return ArgType::Channel;
    else
        static_assert(kNoArgKind<T>, "no argument kind for this field type");
}

template <class T>
struct Optional : std::false_type {
    using type = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
    using type = T;
};

template <class S, class T>
constexpr bool matches(const Field<S, T>& f, const Param& p) {
    using Base = typename Optional<T>::type;
    return f.key == p.key && arg_kind<Base>() == p.type && Optional<T>::value == p.optional;
}

template <class S>
constexpr bool fits_contract(std::string_view name, Runs runs) {
    const std::size_t at = contract_index(name);
    if (at == std::size(contract::kContract)) return false;
    const Signature& sig = contract::kContract[at];
    if (sig.runs != runs) return false;
    constexpr auto fields = S::fields();
    if (std::tuple_size_v<decltype(fields)> != sig.params.size()) return false;
    return std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            return (matches(f, sig.params[i++]) && ...);
        },
        fields);
}

// Reads a value the decoder has already checked.
template <class T>
T read(const json::value& v, const Args& args) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string(v.get_string());
    } else if constexpr (std::is_same_v<T, bool>) {
        return v.get_bool();
    } else if constexpr (std::is_same_v<T, Whole>) {
        if (v.is_double()) {
            const double d = v.get_double();
            return Whole{d >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                     : static_cast<std::uint64_t>(d)};
        }
        return Whole{v.is_int64() ? std::uint64_t(v.get_int64()) : v.get_uint64()};
    } else if constexpr (std::is_integral_v<T>) {
        return T(v.is_int64() ? std::uint64_t(v.get_int64()) : v.get_uint64());
    } else if constexpr (std::is_same_v<T, double>) {
        return v.to_number<double>();
    } else if constexpr (std::is_same_v<T, json::object>) {
        return v.get_object();
    } else if constexpr (std::is_same_v<T, json::value>) {
        return v;
    } else {
        static_assert(std::is_same_v<T, Channel>);
        const auto& id = v.get_object().at("$channel");
        const auto n = id.is_int64() ? std::uint64_t(id.get_int64()) : id.get_uint64();
        return Channel(args.page(), std::uint32_t(n));
    }
}

}  // namespace detail

// Fills the struct from checked arguments.
template <class S>
S decode(const Args& args) {
    S out{};
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using T = std::remove_cvref_t<decltype(out.*(f.member))>;
                    const json::value* v = args.find(f.key);
                    if constexpr (detail::Optional<T>::value) {
                        if (v) out.*(f.member) = detail::read<typename T::value_type>(*v, args);
                    } else {
                        out.*(f.member) = detail::read<T>(*v, args);
                    }
                }(),
                ...);
        },
        S::fields());
    return out;
}

}  // namespace vt::bridge
