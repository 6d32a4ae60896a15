#pragma once
// Product identity, fixed at build time.

#include <cstdint>
#include <string_view>

namespace vt::core {

inline constexpr std::string_view kProductName = "Vellumtide";
inline constexpr std::string_view kVersion = "1.6.0";
// The version this program runs as: kVersion in every program users get (only a test build of
// the next version links another answer in).
std::string_view running_version();
inline constexpr std::string_view kIdentifier = "app.tembrix.vellumtide";
inline constexpr std::string_view kDescription = "Vellumtide for macOS, Windows and Linux";
inline constexpr std::string_view kDeepLinkScheme = "vellumtide";
// What the program calls itself in every HTTP request it makes.
inline constexpr std::string_view kUserAgent = "Vellumtide-desktop/1.6.0";
static_assert(kUserAgent.ends_with(kVersion));
// The engine server's loopback port.
inline constexpr std::uint16_t kEnginePort = 8131;

}  // namespace vt::core
