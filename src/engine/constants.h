#pragma once
// The engine's fixed addresses and limits. Tests reach other values only through TestSeams.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vt::engine {

// The code host that publishes llama.cpp's release builds, and the model hub.
inline constexpr std::string_view kCodeHostOrigin = "https://github.com";
inline constexpr std::string_view kModelHubOrigin = "https://huggingface.co";
// The engine server's loopback port.
inline constexpr std::uint16_t kEnginePort = 8131;
// How long a started server may take to answer its health address.
inline constexpr std::chrono::milliseconds kHealthLimit{240000};

}  // namespace vt::engine
