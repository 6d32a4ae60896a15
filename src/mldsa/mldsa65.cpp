#include "mldsa/mldsa65.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "mldsa/detail/poly.h"
#include "mldsa/detail/shake.h"

// ML-DSA-65 verification, step by step as FIPS 204 Algorithm 8 lays it out. Polynomials hold
// coefficients in [0, q); signed values (z, the low bits of w) are reduced on entry.

namespace vt::mldsa {
namespace {

using detail::kN;
using detail::kQ;
using detail::mod_q;
using detail::Poly;
using detail::Shake;
using Bytes = std::span<const std::uint8_t>;

// The parameter set ML-DSA-65.
constexpr int kK = 6;                      // rows of A
constexpr int kL = 5;                      // columns of A
constexpr int kD = 13;                     // dropped bits of t
constexpr int kTau = 49;                   // ±1 coefficients of the challenge
constexpr std::int32_t kGamma1 = 1 << 19;  // range of z
constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
constexpr std::int32_t kBeta = kTau * 4;    // tau * eta
constexpr std::size_t kOmega = 55;          // most hints a signature may carry
constexpr std::size_t kChallengeSize = 48;  // lambda / 4 bytes of c~

constexpr std::size_t kT1Bytes = kN * 10 / 8;  // 10 bits a coefficient
constexpr std::size_t kZBytes = kN * 20 / 8;   // 20 bits a coefficient
constexpr std::size_t kW1Bytes = kN * 4 / 8;   // 4 bits a coefficient

static_assert(kPublicKeySize == 32 + kK * kT1Bytes);
static_assert(kSignatureSize == kChallengeSize + kL * kZBytes + kOmega + kK);

using Hints = std::array<std::array<bool, kN>, kK>;

// The `bits`-bit little-endian field number `index` of `bytes` (bits <= 24).
std::uint32_t bit_field(Bytes bytes, std::size_t index, unsigned bits) {
    const std::size_t first_bit = index * bits;
    const std::size_t first_byte = first_bit / 8;
    const std::size_t shift = first_bit % 8;
    const std::size_t end_byte = std::min(bytes.size(), (first_bit + bits + 7) / 8);
    std::uint32_t window = 0;
    for (std::size_t at = first_byte; at < end_byte; ++at)
        window |= static_cast<std::uint32_t>(bytes[at]) << (8 * (at - first_byte));
    return (window >> shift) & ((1u << bits) - 1);
}

// t1, scaled by 2^d: 10-bit fields.
Poly unpack_t1_scaled(Bytes bytes) {
    Poly p{};
    for (int i = 0; i < kN; ++i)
        p[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(bit_field(bytes, i, 10) << kD);
    return p;
}

// z: 20-bit fields holding gamma1 - z. Fails when a coefficient reaches gamma1 - beta.
std::optional<Poly> unpack_z(Bytes bytes) {
    Poly p{};
    for (int i = 0; i < kN; ++i) {
        const std::int32_t z = kGamma1 - static_cast<std::int32_t>(bit_field(bytes, i, 20));
        if (z >= kGamma1 - kBeta || z <= -(kGamma1 - kBeta)) return std::nullopt;
        p[static_cast<std::size_t>(i)] = mod_q(z);
    }
    return p;
}

// FIPS 204 Algorithm 21: positions in strictly increasing order per row, row ends never
// decreasing and never past omega, unused positions zero.
std::optional<Hints> unpack_hints(Bytes y) {
    Hints h{};
    std::size_t index = 0;
    for (std::size_t i = 0; i < kK; ++i) {
        const std::size_t end = y[kOmega + i];
        if (end < index || end > kOmega) return std::nullopt;
        const std::size_t first = index;
        for (; index < end; ++index) {
            if (index > first && y[index - 1] >= y[index]) return std::nullopt;
            h[i][y[index]] = true;
        }
    }
    for (; index < kOmega; ++index)
        if (y[index] != 0) return std::nullopt;
    return h;
}

// FIPS 204 Algorithm 30: A[r][s] sampled in the NTT domain from SHAKE128(rho || s || r).
Poly expand_a_entry(Bytes rho, int r, int s) {
    std::vector<std::uint8_t> seed(rho.begin(), rho.end());
    seed.push_back(static_cast<std::uint8_t>(s));
    seed.push_back(static_cast<std::uint8_t>(r));
    // Five SHAKE128 blocks: 280 candidates for 256 coefficients, each accepted with
    // probability q / 2^23.
    detail::XofReader xof(Shake::k128, std::move(seed), 5 * 168);
    Poly a{};
    for (std::size_t j = 0; j < kN;) {
        const std::uint32_t b0 = xof.next(), b1 = xof.next(), b2 = xof.next() & 0x7f;
        const std::uint32_t candidate = (b2 << 16) | (b1 << 8) | b0;
        if (candidate < static_cast<std::uint32_t>(kQ))
            a[j++] = static_cast<std::int32_t>(candidate);
    }
    return a;
}

// FIPS 204 Algorithm 29: the challenge polynomial with tau coefficients ±1.
Poly sample_in_ball(Bytes challenge) {
    // Two SHAKE256 blocks: 8 sign bytes and 264 candidates for 49 positions.
    detail::XofReader xof(Shake::k256,
                          std::vector<std::uint8_t>(challenge.begin(), challenge.end()), 2 * 136);
    std::uint64_t signs = 0;
    for (int i = 0; i < 8; ++i) signs |= std::uint64_t{xof.next()} << (8 * i);
    Poly c{};
    for (int i = kN - kTau; i < kN; ++i) {
        int j = xof.next();
        while (j > i) j = xof.next();
        c[static_cast<std::size_t>(i)] = c[static_cast<std::size_t>(j)];
        c[static_cast<std::size_t>(j)] = (signs >> (i + kTau - kN)) & 1 ? kQ - 1 : 1;
    }
    return c;
}

// FIPS 204 Algorithms 36 and 40: the high bits of r, corrected by the hint.
std::uint8_t use_hint(bool hint, std::int32_t r) {
    std::int32_t r0 = r % (2 * kGamma2);
    if (r0 > kGamma2) r0 -= 2 * kGamma2;
    std::int32_t r1 = 0;
    if (r - r0 == kQ - 1) {
        r0 -= 1;
    } else {
        r1 = (r - r0) / (2 * kGamma2);
    }
    constexpr std::int32_t m = (kQ - 1) / (2 * kGamma2);  // 16
    if (!hint) return static_cast<std::uint8_t>(r1);
    return static_cast<std::uint8_t>(r0 > 0 ? (r1 + 1) % m : (r1 - 1 + m) % m);
}

}  // namespace

bool verify_internal(Bytes public_key, Bytes message_representative, Bytes signature) {
    if (public_key.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;

    const Bytes rho = public_key.first(32);
    const Bytes challenge = signature.first(kChallengeSize);

    std::array<Poly, kL> z_hat{};
    for (std::size_t j = 0; j < kL; ++j) {
        auto z = unpack_z(signature.subspan(kChallengeSize + j * kZBytes, kZBytes));
        if (!z) return false;
        z_hat[j] = *z;
        detail::ntt(z_hat[j]);
    }
    const auto hints = unpack_hints(signature.subspan(kChallengeSize + kL * kZBytes));
    if (!hints) return false;

    std::array<std::uint8_t, 64> tr{};
    detail::shake(Shake::k256, {public_key}, tr);
    std::array<std::uint8_t, 64> mu{};
    detail::shake(Shake::k256, {tr, message_representative}, mu);

    Poly c_hat = sample_in_ball(challenge);
    detail::ntt(c_hat);

    // w' = A z - c t1 2^d, row by row, and its high bits corrected by the hints.
    std::array<std::uint8_t, kK * kW1Bytes> w1_encoded{};
    for (int r = 0; r < kK; ++r) {
        Poly t1_hat = unpack_t1_scaled(public_key.subspan(32 + r * kT1Bytes, kT1Bytes));
        detail::ntt(t1_hat);
        Poly w{};
        for (int s = 0; s < kL; ++s)
            detail::multiply_add(expand_a_entry(rho, r, s), z_hat[static_cast<std::size_t>(s)], w);
        for (std::size_t i = 0; i < kN; ++i)
            w[i] = mod_q(std::int64_t{w[i]} - std::int64_t{c_hat[i]} * t1_hat[i]);
        detail::inverse_ntt(w);
        for (std::size_t i = 0; i < kN; i += 2) {
            const auto low = use_hint((*hints)[r][i], w[i]);
            const auto high = use_hint((*hints)[r][i + 1], w[i + 1]);
            w1_encoded[r * kW1Bytes + i / 2] = static_cast<std::uint8_t>(low | (high << 4));
        }
    }

    std::array<std::uint8_t, kChallengeSize> expected{};
    detail::shake(Shake::k256, {mu, w1_encoded}, expected);
    return std::ranges::equal(expected, challenge);
}

bool verify(Bytes public_key, Bytes message, Bytes context, Bytes signature) {
    if (context.size() > kMaxContextSize) return false;
    std::vector<std::uint8_t> representative;
    representative.reserve(2 + context.size() + message.size());
    representative.push_back(0);  // pure mode, no pre-hash
    representative.push_back(static_cast<std::uint8_t>(context.size()));
    representative.insert(representative.end(), context.begin(), context.end());
    representative.insert(representative.end(), message.begin(), message.end());
    return verify_internal(public_key, representative, signature);
}

}  // namespace vt::mldsa
