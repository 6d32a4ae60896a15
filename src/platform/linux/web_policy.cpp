// The shell's policies applied to every web view: device requests, the navigation guard and
// requests for new windows. UI thread only, like every WebKit signal.

#include <string>
#include <vector>

#include "platform/linux/web_window_impl.h"

namespace vt::platform::linux_impl {
namespace {

bool is_fetched(std::string_view address) {
    return address.starts_with("http:") || address.starts_with("https:") ||
           address.starts_with("vellumtide-file:");
}

// --- Device requests ---

std::vector<Device> devices_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return {Device::Screen};
        std::vector<Device> out;
        if (webkit_user_media_permission_is_for_audio_device(media))
            out.push_back(Device::Microphone);
        if (webkit_user_media_permission_is_for_video_device(media)) out.push_back(Device::Camera);
        return out;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {Device::Clipboard};
    return {};
}

std::string question_for(const std::vector<Device>& devices) {
    bool microphone = false, camera = false;
    for (Device d : devices) {
        switch (d) {
            case Device::Screen:
                return "Allow Vellumtide to share your screen?";
            case Device::Clipboard:
                return "Allow Vellumtide to use your clipboard?";
            case Device::Microphone:
                microphone = true;
                break;
            case Device::Camera:
                camera = true;
                break;
        }
    }
    if (microphone && camera) return "Allow Vellumtide to use your microphone and camera?";
    return camera ? "Allow Vellumtide to use your camera?"
                  : "Allow Vellumtide to use your microphone?";
}

// The question a browser asks, on the page's window; the request waits for the answer. A window
// closed meanwhile ends the question with a refusal.
void ask(WebKitWebView* view, WebKitPermissionRequest* request, const std::string& question) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* dialog = gtk_message_dialog_new(
        gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Vellumtide");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Don’t Allow", GTK_RESPONSE_REJECT, "Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* request = WEBKIT_PERMISSION_REQUEST(data);
            if (response == GTK_RESPONSE_ACCEPT)
                webkit_permission_request_allow(request);
            else
                webkit_permission_request_deny(request);
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        g_object_ref(request), [](gpointer data, GClosure*) { g_object_unref(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
}

Requester requester_in(WebKitWebView* view) {
    const WebWindow::Impl* owner = impl_of(view);
    return owner && owner->page && !owner->page->may_hold_outside_frames()
               ? Requester::App
               : Requester::MaybeOutside;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const auto& answer = web_host().permission;
    const std::vector<Device> devices = devices_of(request);
    // Any other kind (places, notifications, ...) gets the engine's own answer.
    if (devices.empty() || !answer) return FALSE;
    const Requester requester = requester_in(view);
    bool all_allowed = true;
    for (Device d : devices) {
        const Permission p = answer(d, requester);
        if (p == Permission::Deny) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
        all_allowed = all_allowed && p == Permission::Allow;
    }
    if (all_allowed)
        webkit_permission_request_allow(request);
    else
        ask(view, request, question_for(devices));
    return TRUE;
}

// --- Navigation and new windows ---

// Answers whether the navigation may go on, dealing with it otherwise.
bool guard(const std::string& address, const NavigationContext& context) {
    const WebHost& host = web_host();
    if (!host.navigation) return true;
    switch (host.navigation(address, context)) {
        case Navigation::Load:
            return true;
        case Navigation::Outside:
            if (host.open_outside) host.open_outside(address);
            return false;
        case Navigation::Refuse:
            return false;
    }
    return false;
}

std::string address_of(WebKitURIRequest* request) {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

gboolean on_decide(WebKitWebView* view, WebKitPolicyDecision* decision,
                   WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const std::string address = address_of(webkit_navigation_action_get_request(action));
            // WebKit asks here for every frame without saying which, and the pages' payment and
            // sign-in scripts load frames of their own sites. A fetched address loaded by a
            // script or a frame is let through now and judged on its answer, when WebKit tells
            // whether it is the page's own document; what the user clicked or submitted is
            // judged at once, before anything is sent.
            const auto kind = webkit_navigation_action_get_navigation_type(action);
            if (kind == WEBKIT_NAVIGATION_TYPE_OTHER && is_fetched(address)) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            const NavigationContext context{
                .requester = requester_in(view),
                .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
            };
            if (guard(address, context))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            // The main frame's own document, of whatever the page did to get there.
            if (guard(address_of(webkit_response_policy_decision_get_request(response)),
                      {.requester = requester_in(view)}))
                return FALSE;  // the engine's own handling (show it, or download it)
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Decided where the window would be made ("create"), for links and scripts alike.
            webkit_policy_decision_use(decision);
            return TRUE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const auto& decide = web_host().new_window;
    if (decide) decide(address_of(webkit_navigation_action_get_request(action)));
    return nullptr;  // never a window of the engine's own making
}

}  // namespace

void apply_policies(WebKitWebView* view) {
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace vt::platform::linux_impl
