#include "bridge/wire.h"

#include <variant>

#include "bridge/page.h"

namespace vt::bridge {
namespace {

core::Result<Invocation> unreadable() {
    return core::fail(std::string(kUnreadableCall));
}

}  // namespace

core::Result<Invocation> read_invocation(std::string_view text, ByteTransit& transit) {
    const auto newline = text.find('\n');
    if (text.empty() || newline == std::string_view::npos) return unreadable();
    const char kind = text[0];
    if (kind != 'j' && kind != 'r') return unreadable();
    Invocation invocation;
    invocation.name = std::string(text.substr(1, newline - 1));
    if (invocation.name.size() > kMaxCommandName) return unreadable();
    boost::system::error_code ec;
    json::value payload = json::parse(text.substr(newline + 1), ec);
    if (ec) return unreadable();
    if (kind == 'j') {
        invocation.payload = std::move(payload);
        return invocation;
    }
    if (!payload.is_object()) return unreadable();
    const auto* token = payload.as_object().if_contains("t");
    if (!token || !token->is_string()) return unreadable();
    auto bytes = transit.take(std::string(token->get_string()));
    if (!bytes) return unreadable();
    RawBody body{std::move(*bytes), {}};
    if (const auto* headers = payload.as_object().if_contains("h");
        headers && headers->is_object()) {
        for (const auto& [name, value] : headers->get_object()) {
            if (value.is_string())
                body.headers.emplace_back(std::string(name), std::string(value.get_string()));
        }
    }
    invocation.payload = std::move(body);
    return invocation;
}

core::Result<std::string> encode_answer(core::Result<Answer> result, ByteTransit& transit) {
    if (!result) return std::unexpected(std::move(result.error()));
    if (auto* json_answer = std::get_if<json::value>(&*result))
        return "j" + json::serialize(*json_answer);
    auto& bytes = std::get<Bytes>(*result);
    if (bytes.empty()) return std::string("e");
    if (auto sent = transit.send_bytes(bytes)) return "x" + *sent;
    if (auto token = transit.stash(std::move(bytes))) return "b" + *token;
    return core::fail(std::string(kPageGone));
}

}  // namespace vt::bridge
