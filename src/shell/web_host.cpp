/*
 * Gives the platform's web views their callbacks, each a short lambda that passes a request on and
 * carries out the answer. Script calls go to the dispatcher and scheme requests to the asset and
 * file servers, while device, navigation, new-window and download questions are put to the policy
 * functions first. The lambdas outlive this call and hold references or plain pointers to the
 * dispatcher, event hub, grants and dialogs, so those objects must stay alive as long as a view
 * can call back.
 */
#include "shell/web_host.h"

#include "core/runtime.h"
#include "platform/web_window.h"
#include "shell/assets.h"
#include "shell/desktop_commands.h"
#include "shell/policy.h"

namespace vt::shell {
namespace {

// These are the spellings state.h uses as keys of the grants, so a name changed here alone would
// no longer find the user's stored answer.
std::string_view kind_name(platform::Device device) {
    switch (device) {
        case platform::Device::Microphone:
            return "microphone";
        case platform::Device::Camera:
            return "camera";
        case platform::Device::Clipboard:
            return "clipboard";
        case platform::Device::Screen:
            return "screen";
    }
    return "";
}

constexpr std::string_view kDownloadTitle = "Save a copy";

}  // namespace

// A capture such as &dispatcher = env.dispatcher binds to the object behind the reference member,
// not to env, which is gone once this returns.
void install_web_host(WebHostEnv env) {
    platform::install_web_host({
        .dispatch =
            [&dispatcher = env.dispatcher](const std::shared_ptr<bridge::Page>& page,
                                           bridge::Invocation invocation, bridge::Reply reply) {
                dispatcher.dispatch(page, std::move(invocation), std::move(reply));
            },
        .serve_app = [](const platform::WebRequest& request) { return serve_asset(request.path); },
        .serve_file =
            [scope = std::move(env.scope)](const platform::WebRequest& request) {
                // Keeps an absent header (nullopt) apart from an empty one. The view points into
                // request.headers, so it must not be kept beyond the request.
                const auto header = [&](std::string_view name) {
                    const std::string* value = core::find_header(request.headers, name);
                    return value ? std::optional<std::string_view>(*value) : std::nullopt;
                };
                return serve_local_file(*scope, request.path, header("Range"), request.method,
                                        header("Origin"));
            },
        .page_gone = [&events = env.events](const bridge::Page* page) { events.forget_page(page); },
        .permission =
            [&access = env.access](platform::Device device, platform::Requester requester) {
                return device_verdict(device_grant(access, kind_name(device)), requester);
            },
        .navigation =
            [](const std::string& address, const platform::NavigationContext& context) {
                return navigation_verdict(address, context);
            },
        // A handler that is missing or fails leaves the navigation cancelled all the same.
        .open_outside = [](const std::string& address) { (void)open_outside_link(address); },
        .new_window =
            [open_popup = std::move(env.open_popup)](const std::string& address) {
                const NewWindow verdict = new_window_verdict(address);
                // An Allow verdict matches neither branch, so nothing is opened here; the same
                // goes for a Popup when no opener was given.
                if (verdict.kind == NewWindow::OpenOutside) {
                    (void)open_outside_link(address);
                } else if (verdict.kind == NewWindow::Popup && open_popup) {
                    // Made after the engine's signal has returned, not inside it.
                    core::post_to_ui([open_popup, page = verdict.page] { open_popup(page); });
                }
            },
        .download =
            [dialogs = env.dialogs](const std::string& address, const std::string& name,
                                    platform::WebHost::DownloadDone done) {
                // Checked before the dialog, so a refused address never brings one up; done is
                // still called, with nullopt.
                if (!dialogs || !download_belongs_to_app(address)) return done(std::nullopt);
                dialogs->save_file(platform::SaveDialog{std::string(kDownloadTitle), name, {}},
                                   [done = std::move(done)](platform::DialogAnswer answer) {
                                       // An empty answer, or one without a local path, ends as
                                       // nullopt, just as a refusal does.
                                       done(answer && answer->local ? answer->local : std::nullopt);
                                   });
            },
        .mock_capture_devices = env.mock_capture_devices,
    });
}

}  // namespace vt::shell
