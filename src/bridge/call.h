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
#include "platform/shared_memory.h"

namespace vt::bridge {

// Raw bodies and raw answers. Large ones live in memory a page's web process can be handed
// as it lies (platform/shared_memory.h).
using Bytes = platform::SharedBytes;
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

// Arguments checked against the command's signature: every present key has its declared type,
// every required key is present. Read them through a typed argument struct (bridge/arguments.h).
class Args {
public:
    Args() = default;
    Args(json::object values, std::optional<RawBody> raw, std::weak_ptr<Page> page)
        : values_(std::move(values)), raw_(std::move(raw)), page_(std::move(page)) {}

    // The checked value of `key`, or nullptr when the page left it out (or sent null for an
    // optional key).
    const json::value* find(std::string_view key) const { return values_.if_contains(key); }
    // The page that made the call, for the channels it hands over.
    const std::weak_ptr<Page>& page() const { return page_; }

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

    std::string_view name() const { return signature->name; }
    RawBody* raw() { return args.raw(); }
};

// Decodes an invocation's payload against a signature, with the bridge's exact texts:
// "command X missing required key K" and "invalid args `k` for command `X`: <description>".
core::Result<Args> decode_args(const Signature& sig, Invocation& inv, std::weak_ptr<Page> page);

// The decoder's description of why `value` is not of `type` ("invalid type: string \"x\",
// expected u32"), or nothing when it is. Records inside arguments use the same words.
std::optional<std::string> check_value(ArgType type, const json::value& value);
// The decoder's words for a value it met: "integer `3`", "string \"x\"", "map"...
std::string describe_value(const json::value& value);

}  // namespace vt::bridge
