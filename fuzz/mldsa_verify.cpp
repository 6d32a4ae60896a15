// ML-DSA-65 verification of outside bytes. The first input byte picks the mode:
// even: the rest is a key, a signature, a context length, a context and a message, cut from the
// input as it comes (short inputs give short keys or signatures): verification never crashes.
// odd: the rest is a list of edits (a 16-bit position into signature ‖ message ‖ context ‖ key,
// and a byte to XOR there) applied to one valid signature made by an independent
// implementation: the edited signature verifies exactly when no edit changed anything.
#include <cstdlib>
#include <span>
#include <vector>

#include "mldsa/mldsa65.h"
#include "mldsa_signature.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> take(std::span<const std::uint8_t>& rest, std::size_t n) {
    n = std::min(n, rest.size());
    auto part = rest.first(n);
    rest = rest.subspan(n);
    return part;
}

void any_input(std::span<const std::uint8_t> rest) {
    const auto key = take(rest, vt::mldsa::kPublicKeySize);
    const auto signature = take(rest, vt::mldsa::kSignatureSize);
    const auto length = take(rest, 1);
    const auto context = take(rest, length.empty() ? 0 : length[0]);
    (void)vt::mldsa::verify(key, rest, context, signature);
}

void edited_signature(std::span<const std::uint8_t> edits) {
    using namespace vt::fuzz;
    Bytes all;
    for (const auto part :
         {std::span<const std::uint8_t>(kSignature), std::span<const std::uint8_t>(kMessage),
          std::span<const std::uint8_t>(kContext), std::span<const std::uint8_t>(kPublicKey)})
        all.insert(all.end(), part.begin(), part.end());
    const Bytes original = all;
    for (std::size_t i = 0; i + 3 <= edits.size(); i += 3) {
        const std::size_t at = (edits[i] | (edits[i + 1] << 8)) % all.size();
        all[at] ^= edits[i + 2];
    }
    const auto view = std::span<const std::uint8_t>(all);
    const std::size_t s = sizeof kSignature, m = sizeof kMessage, c = sizeof kContext;
    const bool valid = vt::mldsa::verify(view.subspan(s + m + c), view.subspan(s, m),
                                         view.subspan(s + m, c), view.first(s));
    if (valid != (all == original)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        any_input(rest);
    } else {
        edited_signature(rest);
    }
    return 0;
}
