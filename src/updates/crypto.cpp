/*
 * Decodes Base64, hashes bytes to hex text and checks Ed25519 signatures for the update verifiers.
 * check_manifest decodes its keys and signatures here first, then compares the hex digests as
 * plain text with the manifest's members. The functions share no state; bad Base64 comes back as
 * nullopt, and a key or signature of the wrong size as false.
 */
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "updates/detail/openssl.h"
#include "updates/release.h"

namespace vt::updates {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int base64_digit(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}

}  // namespace

// Takes the standard and the URL alphabet, and skips '=' wherever it stands. "QQ" is digits 16 and
// 16: byte 0x41 with four zero bits left over. "QR" leaves 0001 and is refused.
std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;  // bits waiting in `bits`
    for (char ch : text) {
        if (ch == '=') continue;
        if (ch == '-') ch = '+';
        if (ch == '_') ch = '/';
        const int digit = base64_digit(ch);
        if (digit < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
            // Drops the bits just written out, so the test after the loop sees leftovers only.
            bits &= (1u << held) - 1;
        }
    }
    // A lone final digit carries no whole byte; bits left over must be zero, so that each byte
    // string has one reading only.
    if (held == 6 || bits != 0) return std::nullopt;
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(64);
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xf];
    }
    return hex;
}

// Hashes the key texts as written, not decoded, so another Base64 spelling of the same key gives
// another id. The 16 digits are the digest's first 8 bytes.
std::string key_id(std::string_view mldsa65_key_text, std::string_view ed25519_key_text) {
    std::string joined;
    joined.reserve(mldsa65_key_text.size() + 1 + ed25519_key_text.size());
    joined.append(mldsa65_key_text).append(".").append(ed25519_key_text);
    return sha256_hex(detail::bytes_of(joined)).substr(0, 16);
}

bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    const detail::PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                          public_key.data(), public_key.size()));
    const detail::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    // Ed25519 hashes internally, so no digest is named here.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL can answer an error with a negative number, which a plain truth test would take for
    // success.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

}  // namespace vt::updates
