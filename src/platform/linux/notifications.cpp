#include "platform/notifications.h"

#include <libnotify/notify.h>

#include <memory>
#include <string>

#include "core/app_info.h"

namespace vt::platform {
namespace {

struct Unref {
    void operator()(NotifyNotification* n) const { g_object_unref(n); }
};

}  // namespace

core::Result<void> show_notification(std::string_view title, std::string_view body) {
    // The application name travels with every notification; set once, on the UI thread, which
    // is the only caller.
    static const bool named = notify_init(std::string(core::kProductName).c_str());
    if (!named) return core::fail("Vellumtide could not reach the desktop's notifications.");

    const std::string summary(title), text(body), icon(core::kIdentifier);
    // The icon is named from the theme, where the desktop integration installs it.
    std::unique_ptr<NotifyNotification, Unref> note(
        notify_notification_new(summary.c_str(), text.c_str(), icon.c_str()));
    notify_notification_set_hint(note.get(), "desktop-entry", g_variant_new_string(icon.c_str()));
    GError* error = nullptr;
    if (!notify_notification_show(note.get(), &error)) {
        std::string message = error ? error->message : "the notification service refused it";
        g_clear_error(&error);
        return core::fail(std::move(message));
    }
    return {};
}

}  // namespace vt::platform
