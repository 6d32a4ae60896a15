#pragma once
// Polynomials of ML-DSA's ring Z_q[X]/(X^256 + 1) and the number-theoretic transform.

#include <array>
#include <cstdint>

namespace vt::mldsa::detail {

inline constexpr std::int32_t kQ = 8380417;
inline constexpr int kN = 256;

// Coefficients always reduced into [0, q).
using Poly = std::array<std::int32_t, kN>;

inline std::int32_t mod_q(std::int64_t value) {
    const std::int64_t r = value % kQ;
    return static_cast<std::int32_t>(r < 0 ? r + kQ : r);
}

void ntt(Poly& w);          // FIPS 204 Algorithm 41
void inverse_ntt(Poly& w);  // FIPS 204 Algorithm 42
// The product of two polynomials in the NTT domain, added to `sum`.
void multiply_add(const Poly& a, const Poly& b, Poly& sum);

}  // namespace vt::mldsa::detail
