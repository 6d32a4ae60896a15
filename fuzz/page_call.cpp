// libFuzzer target for the text of calls from a page's web process: reading never crashes, a
// call read has a name no longer than the limit, and a raw body is only ever the one uploaded.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/wire.h"

namespace {

class OneUpload final : public vt::bridge::ByteTransit {
public:
    bool taken = false;
    std::optional<vt::bridge::Bytes> take(const std::string& token) override {
        if (token != "up" || taken) return std::nullopt;
        taken = true;
        return vt::bridge::Bytes{1, 2, 3};
    }
    std::optional<std::string> stash(vt::bridge::Bytes) override { return std::nullopt; }
    std::optional<std::string> send_bytes(const vt::bridge::Bytes&) override {
        return std::nullopt;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    OneUpload transit;
    const auto call = vt::bridge::read_invocation(text, transit);
    if (!call) {
        if (call.error().text != vt::bridge::kUnreadableCall) std::abort();
        return 0;
    }
    if (call->name.size() > vt::bridge::kMaxCommandName) std::abort();
    if (const auto* raw = std::get_if<vt::bridge::RawBody>(&call->payload)) {
        if (!transit.taken || raw->bytes != vt::bridge::Bytes{1, 2, 3}) std::abort();
    }
    return 0;
}
