#pragma once
// Unpredictable bytes from the operating system's generator, for tokens and boundaries that
// a page or a peer must not be able to guess from the ones it has seen. Any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vt::platform {

// Fills `out` from the system's generator. Never answers weaker bytes: a system that cannot
// give any ends the program.
void random_bytes(std::span<std::uint8_t> out);

// `bytes` random bytes as lowercase hexadecimal (twice as many characters).
std::string random_hex(std::size_t bytes);

}  // namespace vt::platform
