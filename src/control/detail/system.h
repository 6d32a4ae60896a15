#pragma once
// The pure steps of control_info, control_notice and control_run, apart from the system calls
// so that tables of cases can check them.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_run.h"
#include "platform/network_adapters.h"

namespace vt::control::detail {

inline constexpr std::string_view kNotLockOrSleep = "That isn\u2019t lock or sleep.";
inline constexpr std::string_view kNoSleep = "This computer didn\u2019t go to sleep.";
inline constexpr std::string_view kFolderGone = "That folder is not there any more.";
inline constexpr std::string_view kFolderNotGranted =
    "That folder isn\u2019t one Vellumtide is let into on this computer.";
inline constexpr std::string_view kCouldNotStart = "The command couldn\u2019t start: ";

// What a notice may carry, in code points.
inline constexpr std::size_t kTitleLimit = 80;
inline constexpr std::size_t kBodyLimit = 240;
// What control_run's answer carries of the joined output, in bytes.
inline constexpr std::size_t kOutputLimit = 65536;

// The first `count` code points of UTF-8 text (a code point is a lead byte with the
// continuation bytes after it).
std::string_view first_code_points(std::string_view text, std::size_t count);

// The hardware address another device can wake this computer by: among the interfaces that
// are up, carry Ethernet frames (wired, Wi-Fi or veth) and have a 6-byte address, the first
// that the IPv4 default route leaves through, else the first; in lower-case hex joined by ":".
// Nothing when none qualifies. `adapters` in the kernel's order.
std::optional<std::string> chosen_mac(const std::vector<platform::NetworkAdapter>& adapters);

struct JoinedOutput {
    std::string text;  // valid UTF-8
    bool cut = false;
};
// Standard output then standard error, the first kOutputLimit bytes of them as text.
JoinedOutput join_output(const platform::CapturedStream& out, const platform::CapturedStream& err);

// The answer's text for a command stopped at `limit` (whole seconds).
std::string stopped_text(std::chrono::milliseconds limit);

}  // namespace vt::control::detail
