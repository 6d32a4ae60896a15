/*
 * Holds the shell's decisions on where addresses may lead and which pages may use devices, plus
 * the commands through which the web app changes the state behind them. The verdict functions
 * parse an address and choose by scheme, refusing what they do not recognise. Background reasons
 * and device grants are sets and maps behind their own locks, written by the commands registered
 * at the end; device_grant reads a stored choice and device_verdict turns it into a permission.
 */
#include "shell/policy.h"

#include <algorithm>

#include "core/url.h"

namespace vt::shell {
namespace {

constexpr std::string_view kAppScheme = "vellumtide-app";

bool is_app(const core::Url& url) {
    return url.scheme == kAppScheme;
}

struct ReasonArgs {
    std::string reason;
    bool on = false;
    static constexpr auto fields() {
        return std::tuple(bridge::field("reason", &ReasonArgs::reason),
                          bridge::field("on", &ReasonArgs::on));
    }
};

struct AccessArgs {
    std::string kind;
    // Three states: true and false are stored as the user's grant, and an absent value removes the
    // stored one.
    std::optional<bool> allowed;
    static constexpr auto fields() {
        return std::tuple(bridge::field("kind", &AccessArgs::kind),
                          bridge::field("allowed", &AccessArgs::allowed));
    }
};

struct ReadyArgs {
    bool on = false;
    static constexpr auto fields() { return std::tuple(bridge::field("on", &ReadyArgs::on)); }
};

core::Result<json::value> done() {
    return json::value(nullptr);
}

}  // namespace

// The special texts need their reason to be the only one. With several reasons, another reason or
// none, the phone text is used.
std::string_view notice_body(const std::set<std::string>& reasons) {
    if (reasons.size() == 1 && reasons.contains("quickAdd"))
        return "Quick add still opens on your shortcut. Quit from the Vellumtide icon in the tray.";
    if (reasons.size() == 1 && reasons.contains("agents"))
        return "Your outside agents can still reach Vellumtide on this computer. Quit from the "
               "Vellumtide icon in the tray.";
    return "Your phone can keep using this computer. Quit from the Vellumtide icon in the tray.";
}

bool belongs_to_app(std::string_view address) {
    const auto url = core::parse_url(address);
    return url && is_app(*url);
}

bool download_belongs_to_app(std::string_view address) {
    // A blob's address holds the origin of the page that made it: blob:<origin>/<id>.
    if (address.starts_with("blob:")) address.remove_prefix(5);
    return belongs_to_app(address);
}

platform::Navigation navigation_verdict(std::string_view address,
                                        const platform::NavigationContext& context) {
    using platform::Navigation;
    const auto url = core::parse_url(address);
    if (!url) return Navigation::Refuse;
    if (is_app(*url)) return Navigation::Load;
    const std::string& s = url->scheme;
    // These schemes load only without a host, as in "about:blank".
    if (!url->host && (s == "about" || s == "blob" || s == "data")) return Navigation::Load;
    if (s == "http" || s == "https") return Navigation::Outside;
    if (s == "mailto" || s == "tel") {
        // A mail or phone link needs either a user gesture or the app itself as requester. An
        // embedded page acting on its own cannot start the mail or phone program.
        const bool unasked = !context.user_gesture && context.requester != platform::Requester::App;
        return unasked ? Navigation::Refuse : Navigation::Outside;
    }
    return Navigation::Refuse;
}

NewWindow new_window_verdict(std::string_view address) {
    const auto url = core::parse_url(address);
    if (!url) return {};
    if (is_app(*url)) {
        // The route without its leading slashes, its query kept and its fragment dropped.
        std::string page = url->pathname();
        // A path that is empty or all slashes gives npos, which min turns into the full length, so
        // everything is erased and the popup opens the app's root.
        page.erase(0, std::min(page.find_first_not_of('/'), page.size()));
        if (url->query) page += "?" + *url->query;
        return {NewWindow::Popup, std::string(kAppOrigin) + "/" + page};
    }
    if (url->scheme == "http" || url->scheme == "https") return {NewWindow::OpenOutside, {}};
    return {};
}

std::optional<DeepLink> read_deep_link(std::string_view link) {
    const auto url = core::parse_url(link);
    if (!url || url->scheme != kLinkScheme) return std::nullopt;
    // "vellumtide://notes/42" and "vellumtide:///notes/42" lead to the same route; an empty
    // host is no host.
    std::string path = url->pathname();
    if (url->host && url->host->kind != core::HostKind::Empty)
        path = "/" + url->host->serialize() + path;
    // A link without slashes after the scheme, such as "vellumtide:notes", has a path with no
    // leading slash, and appending that to the origin would corrupt the address.
    if (!path.starts_with('/')) path.insert(0, "/");
    if (url->query) path += "?" + *url->query;
    if (url->fragment) path += "#" + *url->fragment;
    return DeepLink{url->href(), path, std::string(kAppOrigin) + path};
}

// Copies the answer out under the lock. nullopt means no choice is stored, which device_verdict
// treats differently from a stored false.
std::optional<bool> device_grant(Access& access, std::string_view kind) {
    std::lock_guard guard(access.grants_lock);
    const auto it = access.grants.find(std::string(kind));
    if (it == access.grants.end()) return std::nullopt;
    return it->second;
}

platform::Permission device_verdict(std::optional<bool> grant, platform::Requester requester) {
    using platform::Permission;
    if (!grant) return Permission::Ask;
    if (!*grant) return Permission::Deny;
    // A stored refusal binds every requester, but a stored grant covers the app alone; others are
    // asked about each time.
    return requester == platform::Requester::App ? Permission::Allow : Permission::Ask;
}

// The handlers keep references to background, links and access, so all three must outlive the
// table.
void register_policy_commands(bridge::CommandTable& table, Background& background, Links& links,
                              Access& access) {
    table.on_ui<"set_background", ReasonArgs>([&background](ReasonArgs& args) {
        // Reasons form a set: turning one on twice still takes a single off to clear it, and
        // clearing an absent one does nothing.
        std::lock_guard guard(background.reasons_lock);
        if (args.on)
            background.reasons.insert(std::move(args.reason));
        else
            background.reasons.erase(args.reason);
        return done();
    });
    table.on_ui<"set_access", AccessArgs>([&access](AccessArgs& args) {
        std::lock_guard guard(access.grants_lock);
        if (args.allowed)
            access.grants[std::move(args.kind)] = *args.allowed;
        else
            access.grants.erase(args.kind);
        return done();
    });
    table.on_ui<"links_ready", ReadyArgs>([&links](ReadyArgs& args) {
        links.ready = args.on;
        return done();
    });
}

}  // namespace vt::shell
