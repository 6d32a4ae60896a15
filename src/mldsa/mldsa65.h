#pragma once
// ML-DSA-65 signature verification (FIPS 204), pure mode with a context string. The program only
// ever checks signatures made by the maker's signing tool, so there is no key generation and no
// signing here. Every input of a verification is public, so the code is written for clarity
// rather than constant time.
//
// Thread-safe: no state is shared between calls beyond OpenSSL's SHAKE handles, fetched once.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt::mldsa {

inline constexpr std::size_t kPublicKeySize = 1952;
inline constexpr std::size_t kSignatureSize = 3309;
inline constexpr std::size_t kMaxContextSize = 255;

// True only when `signature` is a valid ML-DSA-65 signature of `message` with `context` under
// `public_key`. A key or signature of the wrong size, a context longer than 255 bytes and any
// malformed encoding (hints out of order, coefficients out of range) answer false.
bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> context, std::span<const std::uint8_t> signature);

// The same check on an already formed message representative M' (for pure mode: 0, the
// context's length, the context, the message).
bool verify_internal(std::span<const std::uint8_t> public_key,
                     std::span<const std::uint8_t> message_representative,
                     std::span<const std::uint8_t> signature);

}  // namespace vt::mldsa
