/*
 * Checks a minisign signature file against a public key and hands back its trusted comment. The
 * key text is read first, then the signature file is split into lines and decoded, and its
 * algorithm and key id are compared before any signature is verified. Two Ed25519 checks follow:
 * one over the package bytes or their digest, one over that signature joined to the comment. The
 * first step that fails decides the error text.
 */
#include "updates/minisign.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base64.h"
#include "updates/detail/openssl.h"
#include "updates/release.h"

namespace vt::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a closing
// line feed adds no line, but a second one adds an empty line. Empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Strict standard Base64 of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
    auto bytes = core::base64_decode(text);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

std::optional<PublicKey> read_public_key(std::string_view text) {
    const auto lines = lines_of(text);
    std::string_view line;
    if (lines.size() == 1) {
        line = lines[0];
    } else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) {
        line = lines[1];
    } else {
        return std::nullopt;
    }
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The key says "Ed" even when its
    // signatures are of the prehashed "ED" kind.
    const auto bytes = decode_exact(line, 42);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_blake2b512(), nullptr);
    return digest;
}

}  // namespace

core::Result<std::string> verify_minisign(std::string_view public_key_text,
                                          std::string_view signature_file_text,
                                          std::span<const std::uint8_t> bytes) {
    const auto key = read_public_key(public_key_text);
    if (!key) return core::fail(std::string(kMinisignBadKey));

    const auto lines = lines_of(signature_file_text);
    // A final empty line is the file's last line feed.
    const bool shaped = (lines.size() == 4 || (lines.size() == 5 && lines[4].empty())) &&
                        lines[0].starts_with(kUntrusted) && lines[2].starts_with(kTrusted);
    // `shaped` must be tested first: with fewer than four lines, the indexes here would run past
    // the vector. 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    const auto signature = shaped ? decode_exact(lines[1], 74) : std::nullopt;
    const auto global = shaped ? decode_exact(lines[3], 64) : std::nullopt;
    if (!signature || !global) return core::fail(std::string(kMinisignBadSignature));

    // These three spans view the decoded bytes in `signature`, which has to stay alive and
    // unchanged until the end.
    const std::span<const std::uint8_t> algorithm(signature->data(), 2);
    const std::span<const std::uint8_t> key_id(signature->data() + 2, 8);
    const std::span<const std::uint8_t> sig(signature->data() + 10, 64);
    const bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    const bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) return core::fail(std::string(kMinisignUnknownAlgorithm));
    // The id is only a label and proves nothing; comparing it first gives a clearer error than a
    // failed signature would.
    if (!std::equal(key_id.begin(), key_id.end(), key->id.begin()))
        return core::fail(std::string(kMinisignOtherKey));

    // The digest is a temporary that lives until the end of this statement, long enough for the
    // span taken of it.
    const bool holds = prehashed ? verify_ed25519(key->key, blake2b512(bytes), sig)
                                 : verify_ed25519(key->key, bytes, sig);
    if (!holds) return core::fail(std::string(kMinisignDoesNotHold));

    const std::string_view comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix. For "trusted comment: v2" that is 64 + 2 = 66 bytes.
    std::vector<std::uint8_t> covered(sig.begin(), sig.end());
    const auto comment_bytes = detail::bytes_of(comment);
    covered.insert(covered.end(), comment_bytes.begin(), comment_bytes.end());
    if (!verify_ed25519(key->key, covered, *global))
        return core::fail(std::string(kMinisignCommentDoesNotHold));
    return std::string(comment);
}

}  // namespace vt::updates
