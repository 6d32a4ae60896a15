// The file dialogs as GTK's native file choosers. Each request is posted to the UI thread and
// the dialog is shown there without a nested main loop: the "response" signal carries the
// user's choice back, so the UI thread keeps serving windows and commands meanwhile.

#include <gtk/gtk.h>

#include "platform/dialogs.h"

namespace vt::platform {
namespace {

// One open dialog and the callback waiting for it; freed when the dialog answers.
struct Pending {
    GtkFileChooserNative* chooser = nullptr;
    DialogDone done;
};

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

DialogAnswer choice_of(GtkFileChooser* chooser) {
    GFile* file = gtk_file_chooser_get_file(chooser);
    if (!file) return std::nullopt;
    DialogChoice choice;
    if (std::unique_ptr<char, GFree> path{g_file_get_path(file)}) {
        choice.local = std::filesystem::path(path.get());
    } else {
        std::unique_ptr<char, GFree> uri{g_file_get_uri(file)};
        choice.uri = uri ? uri.get() : "";
    }
    g_object_unref(file);
    return choice;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) answer = choice_of(GTK_FILE_CHOOSER(dialog));
    g_signal_handlers_disconnect_by_data(dialog, data);
    // The key or click that answered is still being delivered to the dialog's window: destroy
    // it once that is over.
    g_idle_add(
        [](gpointer chooser) -> gboolean {
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
            g_object_unref(chooser);
            return G_SOURCE_REMOVE;
        },
        pending->chooser);
    pending->done(std::move(answer));
}

// UI thread.
void show(GtkFileChooserAction action, const std::string& title, const std::string& name,
          const std::vector<FileFilter>& filters, DialogDone done) {
    auto pending = std::make_unique<Pending>();
    pending->chooser =
        gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
    pending->done = std::move(done);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->chooser);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, name.c_str());
    }
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& extension : f.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->chooser);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(dialog);
}

class GtkDialogs final : public Dialogs {
public:
    void pick_folder(FolderDialog request, DialogDone done) override {
        core::post_to_ui([request = std::move(request), done = std::move(done)]() mutable {
            show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request.title, {}, {}, std::move(done));
        });
    }
    void save_file(SaveDialog request, DialogDone done) override {
        core::post_to_ui([request = std::move(request), done = std::move(done)]() mutable {
            show(GTK_FILE_CHOOSER_ACTION_SAVE, request.title, request.suggested_name,
                 request.filters, std::move(done));
        });
    }
};

}  // namespace

std::unique_ptr<Dialogs> make_system_dialogs() {
    return std::make_unique<GtkDialogs>();
}

}  // namespace vt::platform
