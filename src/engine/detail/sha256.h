#pragma once
// Incremental SHA-256 (OpenSSL), answered as 64 lowercase hexadecimal characters.

#include <memory>
#include <span>
#include <string>

namespace vt::engine {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const char> bytes);
    void reset();
    // The digest of everything fed since the last reset; the state is left unusable until reset.
    std::string hex_digest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::engine
