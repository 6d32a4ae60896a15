#include "mldsa/detail/poly.h"

#include <cstddef>

namespace vt::mldsa::detail {
namespace {

// zetas[k] = 1753^bitrev8(k) mod q, 1753 being a 512th root of unity modulo q.
constexpr std::array<std::int32_t, kN> make_zetas() {
    std::array<std::int32_t, kN> zetas{};
    for (int k = 0; k < kN; ++k) {
        int reversed = 0;
        for (int bit = 0; bit < 8; ++bit) reversed |= ((k >> bit) & 1) << (7 - bit);
        std::int64_t power = 1;
        for (int i = 0; i < reversed; ++i) power = power * 1753 % kQ;
        zetas[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(power);
    }
    return zetas;
}

constexpr auto kZetas = make_zetas();

// Sums and differences of reduced values need one correction at most; products a division.
std::int32_t add(std::int32_t a, std::int32_t b) {
    const std::int32_t r = a + b;
    return r >= kQ ? r - kQ : r;
}
std::int32_t subtract(std::int32_t a, std::int32_t b) {
    const std::int32_t r = a - b;
    return r < 0 ? r + kQ : r;
}
std::int32_t multiply(std::int64_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(a * b) % kQ);
}
// 256^-1 mod q.
constexpr std::int64_t kInverse256 = 8347681;

}  // namespace

void ntt(Poly& w) {
    std::size_t m = 0;
    for (std::size_t len = 128; len >= 1; len /= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int64_t zeta = kZetas[++m];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int32_t t = multiply(zeta, w[j + len]);
                w[j + len] = subtract(w[j], t);
                w[j] = add(w[j], t);
            }
        }
    }
}

void inverse_ntt(Poly& w) {
    std::size_t m = kN;
    for (std::size_t len = 1; len < kN; len *= 2) {
        for (std::size_t start = 0; start < kN; start += 2 * len) {
            const std::int64_t zeta = kQ - kZetas[--m];
            for (std::size_t j = start; j < start + len; ++j) {
                const std::int32_t t = w[j];
                w[j] = add(t, w[j + len]);
                w[j + len] = multiply(zeta, subtract(t, w[j + len]));
            }
        }
    }
    for (auto& coefficient : w) coefficient = multiply(kInverse256, coefficient);
}

void multiply_add(const Poly& a, const Poly& b, Poly& sum) {
    for (std::size_t i = 0; i < kN; ++i) sum[i] = add(sum[i], multiply(a[i], b[i]));
}

}  // namespace vt::mldsa::detail
