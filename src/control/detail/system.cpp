#include "control/detail/system.h"

#include "core/text.h"

namespace vt::control::detail {
namespace {

// Virtual interfaces of Ethernet link type that stand for a wire to somewhere else: a veth is
// a container's or namespace's only way out, and its far end is a real bridge or host. Other
// kinds (bridge, bond, vlan, macvlan, dummy, tap...) either sit on top of a hardware interface
// that is chosen instead, or reach nothing a magic packet could come from.
bool carries_frames(const platform::NetworkAdapter& a) {
    return a.wireless || a.kind.empty() || a.kind == "veth";
}

bool qualifies(const platform::NetworkAdapter& a) {
    return a.up && a.link_type == platform::kEthernetLink && a.address.size() == 6 &&
           carries_frames(a);
}

std::string hex_address(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ':';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

}  // namespace

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::optional<std::string> chosen_mac(const std::vector<platform::NetworkAdapter>& adapters) {
    const platform::NetworkAdapter* first = nullptr;
    for (const auto& a : adapters) {
        if (!qualifies(a)) continue;
        if (a.default_route) return hex_address(a.address);
        if (!first) first = &a;
    }
    if (!first) return std::nullopt;
    return hex_address(first->address);
}

JoinedOutput join_output(const platform::CapturedStream& out, const platform::CapturedStream& err) {
    std::string bytes = out.kept.substr(0, kOutputLimit);
    if (bytes.size() < kOutputLimit) bytes += err.kept.substr(0, kOutputLimit - bytes.size());
    return {core::utf8_lossy(bytes), out.total + err.total > kOutputLimit};
}

std::string stopped_text(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return "Stopped after " + std::to_string(seconds) + " seconds.";
}

}  // namespace vt::control::detail
