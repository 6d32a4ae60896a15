#pragma once
// One decoded command call, and the answer it gives.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/page.h"
#include "bridge/signature.h"
#include "core/json.h"
#include "core/result.h"
#include "core/web.h"

namespace vt {
struct AppContext;  // the state objects and services, defined by the shell
}

namespace vt::bridge {

using Bytes = std::vector<std::uint8_t>;
using Header = core::Header;

struct RawBody {
    Bytes bytes;
    std::vector<Header> headers;
};

// A command answers one JSON value, or raw bytes (no Base64 detour).
using Answer = std::variant<json::value, Bytes>;
// Called exactly once, from any thread.
using Reply = std::function<void(core::Result<Answer>)>;

// What arrives from a page before decoding.
struct Invocation {
    std::string name;
    std::variant<json::value, RawBody> payload = json::value(json::object());
};

// Arguments checked against the command's signature. Accessors trust that check: asking for a
// key of the wrong type or a required key the signature does not list is a programming fault.
class Args {
public:
    Args() = default;
    Args(json::object values, std::optional<RawBody> raw, std::weak_ptr<Page> page)
        : values_(std::move(values)), raw_(std::move(raw)), page_(std::move(page)) {}

    bool has(std::string_view key) const;
    std::string string(std::string_view key) const;
    std::optional<std::string> optional_string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::uint64_t unsigned_int(std::string_view key) const;  // U16, U32 and U64 parameters
    std::optional<std::uint64_t> optional_unsigned_int(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> optional_number(std::string_view key) const;
    const json::value& value(std::string_view key) const;  // null when absent
    Channel channel(std::string_view key) const;

    // The raw body and its headers, for raw-body commands (empty for JSON calls).
    const RawBody* raw() const { return raw_ ? &*raw_ : nullptr; }
    RawBody* raw() { return raw_ ? &*raw_ : nullptr; }

private:
    json::object values_;
    std::optional<RawBody> raw_;
    std::weak_ptr<Page> page_;
};

struct Call {
    const Signature* signature = nullptr;
    std::string window;  // the calling window's label, known from the web view itself
    std::shared_ptr<Page> page;
    Args args;
    AppContext* context = nullptr;

    std::string_view name() const { return signature->name; }
};

// Decodes an invocation's payload against a signature, with the bridge's exact texts:
// "command X missing required key K" and "invalid args `k` for command `X`: <description>".
core::Result<Args> decode_args(const Signature& sig, Invocation& inv, std::weak_ptr<Page> page);

}  // namespace vt::bridge
