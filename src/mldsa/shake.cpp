#include "mldsa/detail/shake.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace vt::mldsa::detail {
namespace {

// Fetched once: an implicit fetch on every initialisation costs more than hashing a key.
const EVP_MD* algorithm(Shake which) {
    static EVP_MD* const shake128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
    static EVP_MD* const shake256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
    return which == Shake::k128 ? shake128 : shake256;
}

struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

void shake(Shake which, std::initializer_list<std::span<const std::uint8_t>> parts,
           std::span<std::uint8_t> out) {
    const std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* md = algorithm(which);
    bool ok = ctx && md && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
    for (const auto& part : parts)
        ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    ok = ok && EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()) == 1;
    // Only an allocation failure inside OpenSSL gets here; a verifier must not go on with
    // bytes that are not the hash.
    if (!ok) std::abort();
}

XofReader::XofReader(Shake which, std::vector<std::uint8_t> input, std::size_t expected_length)
    : which_(which), input_(std::move(input)), output_(expected_length) {
    shake(which_, {input_}, output_);
}

void XofReader::extend() {
    output_.resize(output_.size() * 2);
    shake(which_, {input_}, output_);
}

}  // namespace vt::mldsa::detail
