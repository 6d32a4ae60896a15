#pragma once
// SHAKE128 and SHAKE256 from OpenSSL's EVP interface.
//
// OpenSSL 3.0 (Debian 12) can squeeze an XOF only once (EVP_DigestFinalXOF); incremental
// squeezing (EVP_DigestSqueeze) came with 3.3. The rejection samplers need an output whose
// length is not known in advance, so XofReader squeezes a length that suffices with
// overwhelming probability and, should a sampler ever run past it, squeezes the same input
// again at twice the length: an XOF's shorter output is a prefix of its longer one, so the
// bytes already read stay valid.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vt::mldsa::detail {

enum class Shake { k128, k256 };

// The XOF of the concatenated parts, out.size() bytes of it.
void shake(Shake which, std::initializer_list<std::span<const std::uint8_t>> parts,
           std::span<std::uint8_t> out);

// Reads an XOF's output byte by byte.
class XofReader {
public:
    XofReader(Shake which, std::vector<std::uint8_t> input, std::size_t expected_length);
    std::uint8_t next() {
        if (position_ == output_.size()) extend();
        return output_[position_++];
    }

private:
    void extend();

    Shake which_;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
    std::size_t position_ = 0;
};

}  // namespace vt::mldsa::detail
