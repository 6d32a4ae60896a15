// home_http: one HTTP request to a device on the home network.

#include <memory>
#include <span>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/base64.h"
#include "core/text.h"
#include "home/detail/commands.h"
#include "home/detail/fence.h"

namespace vt::home {
namespace {

namespace asio = boost::asio;
namespace http = core::http;

// The system resolver's addresses for `name` and `port`, in its order; null when it fails.
// Blocking.
std::optional<std::vector<Resolved>> resolve(const std::string& name, std::uint16_t port) {
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    boost::system::error_code ec;
    const auto results =
        resolver.resolve(name, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
    if (ec) return std::nullopt;
    std::vector<Resolved> found;
    for (const auto& entry : results) {
        const auto address = entry.endpoint().address();
        found.push_back({address.is_v4(), address.is_v4() ? address.to_v4().to_uint() : 0});
    }
    return found;
}

// Keeps, while the answer arrives, only what its result can use: the first kMaxText bytes of a
// text (the rest is read and dropped, so the answer is the same as if all had been kept), or a
// whole picture, given up as soon as it passes kMaxPicture. A device that streams for the whole
// time limit thus costs at most those sizes, not all it sent.
class AnswerReader {
public:
    http::Step on_head(const http::ResponseHead& head) {
        head_ = read_head(head);
        if (head_.picture && head.content_length && *head.content_length <= kMaxPicture)
            kept_.reserve(std::size_t(*head.content_length));
        return http::Step::Continue;
    }
    http::Step on_block(std::span<const char> block) {
        if (head_.picture) {
            if (kept_.size() + block.size() > kMaxPicture) {
                too_large_ = true;
                return http::Step::Stop;
            }
            kept_.append(block.data(), block.size());
        } else if (kept_.size() < kMaxText) {
            kept_.append(block.data(), std::min(block.size(), kMaxText - kept_.size()));
        }
        return http::Step::Continue;
    }

    bool too_large() const { return too_large_; }

    json::value result() const {
        json::object out;
        out["status"] = head_.status;
        if (head_.picture) {
            out["body"] = "";
            out["bytes"] = core::base64_encode(kept_);
        } else {
            out["body"] = core::utf8_lossy(kept_);
        }
        if (head_.challenge) out["challenge"] = *head_.challenge;
        return out;
    }

private:
    AnswerHead head_;
    std::string kept_;
    bool too_large_ = false;
};

// Resolves (for a name), sends and reads one checked request. Blocking, up to the request's
// time limit after the resolver has answered.
core::Result<json::value> fetch(CheckedRequest checked) {
    if (checked.name) {
        const auto found = resolve(*checked.name, checked.port);
        if (!found) return core::fail("Nothing on your Wi-Fi is called " + *checked.name + ".");
        auto address = pick_address(*checked.name, *found);
        if (!address) return std::unexpected(address.error());
        // The connection goes to exactly the address that passed: curl never resolves again.
        checked.request.pin = http::PinnedHost{*checked.name, checked.port, {*address}};
    }
    AnswerReader reader;
    http::Handlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) { return reader.on_head(head); };
    handlers.on_block = [&](std::span<const char> block) { return reader.on_block(block); };
    const http::Outcome outcome = http::perform(checked.request, core::CancelWatch{}, handlers);
    switch (outcome.end) {
        case http::End::FailedNoHead:
            if (outcome.timed_out) return core::fail("The device did not answer.");
            if (outcome.no_connection) return core::fail("Nothing answered there.");
            return core::fail(outcome.description);
        case http::End::FailedInBody:
        case http::End::Cancelled:
            return core::fail(outcome.description);
        case http::End::StoppedByCaller:
            if (reader.too_large())
                return core::fail("The camera sent a picture too large to show.");
            break;
        case http::End::Complete:
            break;
    }
    return reader.result();
}

struct HttpArgs {
    json::object request;
    static constexpr auto fields() {
        return std::tuple(bridge::field("request", &HttpArgs::request));
    }
};

}  // namespace

void register_http(bridge::CommandTable& table, Env& env) {
    // The checks are pure and take microseconds, so they run where the call arrives; the
    // transfer is handed straight to a thread of its own.
    table.on_quick_task<"home_http", HttpArgs>(
        [&env](HttpArgs args, bridge::Call, bridge::Reply reply) {
            auto request = bridge::decode_record<HomeRequest>(args.request);
            if (!request)
                return reply(core::fail("invalid args `request` for command `home_http`: " +
                                        request.error().text));
            auto checked = check_request(*request);
            if (!checked) return reply(std::unexpected(checked.error()));
            // Each call waits on the resolver and then on its device for up to the time limit: a
            // thread of its own, so that slow devices never hold up the blocking pool's file work
            // or each other.
            auto job = [checked = std::move(*checked), reply]() mutable {
                auto answer = fetch(std::move(checked));
                if (!answer) return reply(std::unexpected(answer.error()));
                reply(bridge::Answer(std::move(*answer)));
            };
            if (!env.runtime.spawn_long(std::move(job)))
                reply(core::fail("The device did not answer."));
        });
}

}  // namespace vt::home
