#include "shell/desktop_commands.h"

#include <optional>
#include <string>

#include "bridge/record.h"
#include "core/url.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/web_sandbox.h"

namespace vt::shell {
namespace {

struct UrlArgs {
    std::string url;
    static constexpr auto fields() { return std::tuple(bridge::field("url", &UrlArgs::url)); }
};

struct NotifyArgs {
    json::object options;
    static constexpr auto fields() {
        return std::tuple(bridge::field("options", &NotifyArgs::options));
    }
};

struct NotificationOptions {
    std::string title;
    std::optional<std::string> body;
    static constexpr auto fields() {
        return std::tuple(bridge::field("title", &NotificationOptions::title),
                          bridge::field("body", &NotificationOptions::body));
    }
};

core::Result<json::value> null_when_done(core::Result<void> done) {
    if (!done) return std::unexpected(done.error());
    return json::value(nullptr);
}

// Answers null once the service has shown the notification, or the service's failure.
platform::NotificationDone answer_when_shown(bridge::Reply reply) {
    return [reply = std::move(reply)](core::Result<void> shown) {
        if (!shown) return reply(std::unexpected(shown.error()));
        reply(bridge::Answer(json::value(nullptr)));
    };
}

}  // namespace

core::Result<void> open_outside_link(std::string_view url) {
    const auto parsed = core::parse_url(url);
    if (!parsed) return core::fail(std::string(kOpensOnlyLinks));
    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
        return core::fail(std::string(kOpensOnlyLinks));
    // The parser's own spelling, so the handler reads the address the check was made on.
    return platform::open_with_default_handler(parsed->href());
}

void register_desktop_commands(bridge::CommandTable& table) {
    // The desktop asks the user nothing before a program notifies, so permission is granted.
    table.on_ui<"plugin:notification|is_permission_granted">(
        [] { return core::Result<json::value>(json::value(true)); });
    table.on_ui<"plugin:notification|request_permission">(
        [] { return core::Result<json::value>(json::value("granted")); });
    // Answers once the notification service has: the page's later calls wait, the UI does not.
    table.on_deferred<"plugin:notification|notify", NotifyArgs>(
        [](NotifyArgs args, bridge::Reply reply) {
            auto options = bridge::decode_record<NotificationOptions>(args.options);
            if (!options)
                return reply(
                    core::fail("invalid args `options` for command `plugin:notification|notify`: " +
                               options.error().text));
            platform::show_notification(std::move(options->title),
                                        std::move(options->body).value_or(""),
                                        answer_when_shown(std::move(reply)));
        });
    table.on_ui<"plugin:opener|open_url", UrlArgs>(
        [](UrlArgs& args) { return null_when_done(open_outside_link(args.url)); });
    // {sandboxed, reason}: whether web pages run in the engine's sandbox, and why not (null
    // while they do).
    table.on_ui<"plugin:desktop|web_sandbox">([] {
        const auto& reason = platform::web_sandbox_unavailable();
        json::object out;
        out["sandboxed"] = !reason;
        out["reason"] = reason ? json::value(json::string(*reason)) : json::value(nullptr);
        return core::Result<json::value>(json::value(std::move(out)));
    });
}

}  // namespace vt::shell
