#pragma once
// The shell's policies at the edge of its web views, as pure decisions the platform's web views
// act on: what closing the main window says, which addresses a view may load, what a request
// for a new window becomes, which device requests are answered without asking, and the in-app
// route a `vellumtide:` link leads to. And the three commands that feed them.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "platform/web_window.h"
#include "shell/state.h"

namespace vt::shell {

// The private scheme's origin, which every page of the app has.
inline constexpr std::string_view kAppOrigin = "vellumtide-app://localhost";
inline constexpr std::string_view kLinkScheme = "vellumtide";

inline constexpr std::string_view kNoticeTitle = "Vellumtide is still running";
// The notice's body for the reasons the web app had when its window was closed.
std::string_view notice_body(const std::set<std::string>& reasons);

// An address of the app's own origin.
bool belongs_to_app(std::string_view address);

// Whether a download of `address` was started by a page of the app: an address of the app's
// own origin, or a blob one of its pages made. Others (attachments that frames of other sites
// serve, their blobs, data: addresses of no telling origin) are refused.
bool download_belongs_to_app(std::string_view address);

// The navigation guard: the app's own pages and local documents (about:, blob:, data:) load;
// web, mail and phone addresses go to the user's default handler; anything else is refused.
// Mail and phone handlers open for a document that may hold a frame of another origin only
// on a user gesture: such a frame cannot open them again and again by itself.
platform::Navigation navigation_verdict(std::string_view address,
                                        const platform::NavigationContext& context = {
                                            .requester = platform::Requester::App});

struct NewWindow {
    enum Kind {
        Popup,        // a window of our own showing `page` of the app
        OpenOutside,  // the user's browser
        Allow,        // the web view's own behaviour
    } kind = Allow;
    // Popup: the app's address to load ("vellumtide-app://localhost/settings/profile?tab=2").
    std::string page;
};
NewWindow new_window_verdict(std::string_view address);

// A `vellumtide:` link as the web app receives it.
struct DeepLink {
    std::string url;     // the link, normalised
    std::string path;    // the in-app route with its query and fragment: "/notes/42?tab=x#top"
    std::string target;  // the app's address of that route
};
// Null for a link of any other scheme, or text that is no link.
std::optional<DeepLink> read_deep_link(std::string_view link);

// The user's standing answer for a device kind ("microphone", "camera", "clipboard",
// "screen"): allowed, refused, or nothing when the user is to be asked.
std::optional<bool> device_grant(Access& access, std::string_view kind);

// The answer to a device request: the user's grant for the app's own pages; a refusal holds for
// anyone, but an allowance is not lent to a frame of another origin, which is asked about.
platform::Permission device_verdict(std::optional<bool> grant, platform::Requester requester);

// set_background, set_access and links_ready. The state objects outlive the table.
void register_policy_commands(bridge::CommandTable& table, Background& background, Links& links,
                              Access& access);

}  // namespace vt::shell
