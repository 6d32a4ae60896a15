// libFuzzer target for the agent endpoint's request reader: the first byte picks the read size,
// the rest arrives in reads of that size. Whatever the bytes, the reader ends in one of its
// answers or a request that keeps the limits.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "mcp/detail/request.h"

using namespace vt::mcp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t read_size = std::size_t(data[0]) % 64 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)parse_head(input);

    RequestReader reader(47322);
    RequestReader::Step step = RequestReader::NeedMore{};
    for (std::size_t at = 0;
         at < input.size() && std::holds_alternative<RequestReader::NeedMore>(step);
         at += read_size) {
        step = reader.feed(input.substr(at, std::min(read_size, input.size() - at)));
    }
    if (std::holds_alternative<RequestReader::NeedMore>(step)) step = reader.end_of_stream();
    if (const auto* request = std::get_if<Request>(&step)) {
        if (request->code.empty() || request->code.size() > kCodeLimit) std::abort();
        if (request->body.size() > kBodyLimit || !is_utf8(request->body)) std::abort();
        if (request->session && !is_usable_session_id(*request->session)) std::abort();
    } else if (const auto* answer = std::get_if<Response>(&step)) {
        if (answer->status < 400 || answer->status > 431 || answer->session) std::abort();
        if (write_response(*answer).find("\r\n\r\n{\"error\":{\"code\":-32001") ==
            std::string::npos) {
            std::abort();
        }
    } else {
        std::abort();
    }
    return 0;
}
