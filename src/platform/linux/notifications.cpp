// org.freedesktop.Notifications.Notify on the session bus, with GDBus's asynchronous calls on a
// thread that runs a GLib loop of its own: the windowed program and the headless harness alike,
// and never the UI thread's loop, which must not wait on another program.

#include "platform/notifications.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/app_info.h"

namespace vt::platform {
namespace {

struct Request {
    std::string title;
    std::string body;
    NotificationDone done;

    void finish(core::Result<void> outcome) {
        if (done) done(std::move(outcome));
    }
};

// The loop the calls wait on. Made on first use and kept for the process's life: the thread is
// ended and joined when the process's statics go.
class Loop {
public:
    Loop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            // Calls still waiting end with their own cancellation; nothing runs their answers.
            g_main_context_pop_thread_default(context_);
        });
    }
    ~Loop() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void start(std::unique_ptr<Request> request) {
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, data);
                return G_SOURCE_REMOVE;
            },
            request.release(), nullptr);
    }

private:
    // The shared session connection, the one the rest of the program's GIO uses.
    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) return request->finish(failure(error));
        const std::string icon(core::kIdentifier);
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // The icon is named from the theme, where the desktop integration installs it.
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon.c_str()));
        GVariant* args =
            g_variant_new("(susss@asa{sv}i)", std::string(core::kProductName).c_str(), 0u,
                          icon.c_str(), request->title.c_str(), request->body.c_str(),
                          g_variant_new_strv(nullptr, 0), &hints, -1);
        // The bus's default time-out: a service that hangs answers the call with it.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, on_answer, request.release());
        g_object_unref(bus);
    }

    static void on_answer(GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (!answer) return request->finish(failure(error));
        g_variant_unref(answer);
        request->finish({});
    }

    static core::Result<void> failure(GError* error) {
        std::string message = error ? error->message : "the notification service refused it";
        g_clear_error(&error);
        return core::fail(std::move(message));
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace

void show_notification(std::string title, std::string body, NotificationDone done) {
    static Loop loop;
    loop.start(std::make_unique<Request>(std::move(title), std::move(body), std::move(done)));
}

}  // namespace vt::platform
