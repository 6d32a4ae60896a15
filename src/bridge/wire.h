#pragma once
// The text form of calls from a page's web process and of the answers sent back to it.
//
// A call is "j<name>\n<JSON arguments>", or for a raw body "r<name>\n{"t": <token of the
// uploaded body>, "h": {<header name>: <value>, ...}}". An answer is "j" + JSON; for raw bytes
// "x" + the token of bytes handed to the page's web process, "b" + the token under which they
// wait to be fetched, or "e" when there are none. A failure travels as its text.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/call.h"
#include "core/result.h"

namespace vt::bridge {

// What the page cannot be told any better when its call does not follow the form above.
inline constexpr std::string_view kUnreadableCall = "This call could not be read.";
// Longer command names than this are no command's: the call is refused before lookup.
inline constexpr std::size_t kMaxCommandName = 128;

// Bytes in transit between one page and the host, each named by a one-time token.
class ByteTransit {
public:
    virtual ~ByteTransit() = default;
    // The body the page uploaded under `token`, removed; nothing when there is none.
    virtual std::optional<Bytes> take(const std::string& token) = 0;
    // Keeps `bytes` for the page to fetch; answers the token, or nothing when full.
    virtual std::optional<std::string> stash(Bytes bytes) = 0;
    // Hands `bytes` straight to the page's web process; answers the token the page pairs them
    // with, or nothing when that way is not open.
    virtual std::optional<std::string> send_bytes(const Bytes& bytes) = 0;
};

// A call as the page sent it. A raw body is taken from `transit` by its token; the headers
// keep only string values. Fails with kUnreadableCall.
core::Result<Invocation> read_invocation(std::string_view text, ByteTransit& transit);

// The text an answer travels as. Raw bytes go straight to the page where they can, else are
// stashed; a failure (also when neither way takes the bytes) stays a failure.
core::Result<std::string> encode_answer(core::Result<Answer> result, ByteTransit& transit);

}  // namespace vt::bridge
