/*
 * Computes a SHA-256 digest piece by piece through OpenSSL's EVP interface: construction starts a
 * digest, update feeds it and hex_digest finishes it as lowercase text. Finishing uses up the
 * context, so reset must come before the next data.
 */
#include "engine/detail/sha256.h"

#include <openssl/evp.h>

namespace vt::engine {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    reset();
}
Sha256::~Sha256() = default;

void Sha256::reset() {
    EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
}

void Sha256::update(std::span<const char> bytes) {
    EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(impl_->ctx, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        // High half first: byte 0x3F gives "3f".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace vt::engine
