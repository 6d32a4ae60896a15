#pragma once
// minisign signatures of update packages, checked with OpenSSL (Ed25519, BLAKE2b-512).
//
// A public key is the two-line text of a minisign public-key file (or its second line alone): an
// untrusted comment, then Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key. A
// signature file has four lines: an untrusted comment; Base64 of the algorithm ("ED": the
// signature covers the BLAKE2b-512 digest of the bytes; "Ed", the legacy form: the bytes
// themselves), the signing key's id and the 64-byte signature; "trusted comment: " and its
// text; Base64 of the 64-byte global signature over the signature and the trusted comment's
// text. Thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vt::updates {

inline constexpr std::string_view kMinisignBadKey = "The update-signing key could not be read.";
inline constexpr std::string_view kMinisignBadSignature =
    "The update's signature could not be read.";
inline constexpr std::string_view kMinisignUnknownAlgorithm =
    "The update's signature uses an unknown algorithm.";
inline constexpr std::string_view kMinisignOtherKey =
    "The update was signed with another key than the update-signing key.";
inline constexpr std::string_view kMinisignDoesNotHold =
    "The update's signature does not match its bytes.";
inline constexpr std::string_view kMinisignCommentDoesNotHold =
    "The update's signature does not match its trusted comment.";

// The trusted comment's text when `signature_file_text` is a valid signature of `bytes` under
// `public_key_text`; otherwise one of the texts above.
core::Result<std::string> verify_minisign(std::string_view public_key_text,
                                          std::string_view signature_file_text,
                                          std::span<const std::uint8_t> bytes);

}  // namespace vt::updates
