#pragma once
// A remote-desktop session through the desktop's portals (org.freedesktop.portal.ScreenCast and
// org.freedesktop.portal.RemoteDesktop on the session bus), for Wayland desktops that have no
// service of their own we may use without asking. The portal asks the person at this computer:
// a screen-only session asks once and is restored silently afterwards from a token kept in the
// configuration folder; a session with pointer and keys asks each time where the portal cannot
// restore it (xdg-desktop-portal before its RemoteDesktop version 2, as in Debian 12).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/linux/wayland/remote_session.h"

namespace vt::platform::wayland {

enum class PortalInput {
    // Pictures only: a ScreenCast session, restored from its token.
    None,
    // Pictures and input. Where the portal restores RemoteDesktop sessions, one such session
    // with its token. Where it restores only screen-casts (Debian 12), the pictures come from a
    // ScreenCast session restored from its token, and a RemoteDesktop session for pointer and
    // keys is asked for on the first input: the person is asked each time input begins, never
    // for the pictures after the first time.
    PointerAndKeys,
};

struct PortalOptions {
    // Where the restore tokens are kept (made, 0700, if missing); empty: the program's
    // configuration folder.
    std::filesystem::path config_folder;
    PortalInput input = PortalInput::None;
    // How long the person at this computer has to answer the portal's dialog.
    std::chrono::milliseconds consent_limit{120000};
};

// Asks the portal for a session of every monitor and starts it. Blocks until the portal has
// answered (a restored session answers at once; otherwise the person at this computer does),
// at most `consent_limit` for that answer plus the bus's own limits for the other steps: call
// it on a worker thread, never the UI thread. The same holds for the first input call of a
// session whose input is asked for on first use; a refusal then is that call's failure, and
// input calls in the next 10 seconds answer it again without asking. The session is closed
// when the returned object is destroyed.
//
// Failures: kRemoteNotAllowed (the dialog was cancelled), kRemoteNotAnswered (nobody answered
// in time), kNoPortal, kPortalTooOld, or "The desktop’s portal refused remote control: <its
// text>" for other errors.
core::Result<std::unique_ptr<RemoteSession>> make_portal_session(const PortalOptions& options);

// The token files in the configuration folder: a ScreenCast session's, and a RemoteDesktop
// session's where the portal keeps those.
inline constexpr std::string_view kScreenShareTokenFile = "screen-share.token";
inline constexpr std::string_view kRemoteControlTokenFile = "remote-control.token";

inline constexpr const char* kRemoteNotAllowed =
    "Remote control was not allowed on this computer. On this desktop the person at the "
    "computer is asked to allow each remote-control session.";
inline constexpr const char* kRemoteNotAnswered =
    "Nobody at this computer answered the request to allow remote control.";
inline constexpr const char* kNoPortal =
    "This desktop offers no screen-sharing portal, so Vellumtide can’t see or control the "
    "screen.";
inline constexpr const char* kPortalTooOld =
    "This desktop’s screen-sharing portal is too old for remote control.";
inline constexpr const char* kPlaceNotShared =
    "That part of the screen was not shared for pointer and keys.";
inline constexpr const char* kInputNotAllowed =
    "Pointer and keys were not allowed for this remote-control session.";

}  // namespace vt::platform::wayland
