#pragma once
// The JavaScript every page of the app's origin gets at document start.

#include <string>
#include <string_view>

namespace vt::platform::linux_impl {

// The isolated world where the host's message handler lives. Page scripts cannot reach it;
// only the relay below, injected into the top frame of pages of the app's own origin, can.
inline constexpr const char* kBridgeWorld = "vellumtide-bridge";
inline constexpr const char* kHandlerName = "vellumtide";

// The relay between the page and the host, run in the bridge world.
std::string_view relay_script();
// The page's API (window.__VELLUMTIDE__), run in the page's own world.
std::string page_api_script(std::string_view window_label);

}  // namespace vt::platform::linux_impl
